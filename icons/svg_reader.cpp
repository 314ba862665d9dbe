/*
 * Turns SVG text into a VectorIcon by scanning characters, without building an element tree.
 * SvgReader::read takes the coordinate window first, then the class rules, then walks from '<' to
 * '<'; readElement makes a shape from a tag it knows, paint colours it and the shape is appended,
 * so file order becomes drawing order. The class rules must be complete before the walk, because
 * painting looks them up and keeps pointers to them. Rules hold views, so the text has to outlive
 * the reader, while finished shapes own their data.
 */
#include "icons/svg_reader.h"

#include <cmath>
#include <map>
#include <optional>

#include "icons/icon_text.h"

namespace sorvanta::icons {

namespace {

using Text = std::u16string_view;
using OptionalText = std::optional<Text>;

// The style of one class name from the style sheet; each part optional.
// Views point into the file's text.
struct ClassRule {
    OptionalText fill;
    OptionalText stroke;
    // Present even when its text holds no number; strokeWidthNumber is then empty and the shape
    // keeps its width.
    OptionalText strokeWidth;
    std::optional<float> strokeWidthNumber;  // strokeWidth converted once
};
using ClassMap = std::map<Text, ClassRule, std::less<>>;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

Text trimBlanks(Text text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

// Reads the number at the start and ignores what follows, so "2px" gives 2; a missing text and one
// without a number both give nothing.
std::optional<float> numberOf(OptionalText text) {
    if (!text) return std::nullopt;
    size_t pos = 0;
    return readFloat(*text, pos);
}

// Class rules of the first <style> element. Only selectors of the form
// ".name" count; element, id and compound selectors are ignored.
ClassMap readClassRules(Text text) {
    ClassMap classes;
    const size_t open = text.find(u"<style");
    if (open == Text::npos) return classes;
    const size_t begin = text.find(u'>', open);
    if (begin == Text::npos) return classes;
    const size_t end = text.find(u"</style>", begin);
    if (end == Text::npos) return classes;
    const Text sheet = text.substr(begin + 1, end - begin - 1);
    for (size_t pos = 0;;) {
        const size_t left = sheet.find(u'{', pos);
        if (left == Text::npos) break;
        const size_t right = sheet.find(u'}', left);
        if (right == Text::npos) break;
        const Text selectors = sheet.substr(pos, left - pos);
        const Text body = sheet.substr(left + 1, right - left - 1);
        const OptionalText fill = findStyleProperty(body, u"fill");
        const OptionalText stroke = findStyleProperty(body, u"stroke");
        const OptionalText width = findStyleProperty(body, u"stroke-width");
        const std::optional<float> widthNumber = numberOf(width);
        // The search result is capped at the list's end. For ".a, .b" (6 characters) the pieces
        // are ".a" and " .b", then from becomes 7 and the loop ends; an empty piece, as after a
        // trailing comma, is skipped below.
        for (size_t from = 0; from <= selectors.size();) {
            const size_t comma = std::min(selectors.find(u',', from), selectors.size());
            const Text piece = trimBlanks(selectors.substr(from, comma - from));
            if (!piece.empty() && piece[0] == u'.') {
                // Later rules replace only the parts they give.
                ClassRule& rule = classes[piece.substr(1)];
                if (fill) rule.fill = fill;
                if (stroke) rule.stroke = stroke;
                if (width) {
                    // Text and number change together: were only the text replaced, an unreadable
                    // later width would leave the earlier number in force.
                    rule.strokeWidth = width;
                    rule.strokeWidthNumber = widthNumber;
                }
            }
            from = comma + 1;
        }
        pos = right + 1;
    }
    return classes;
}

// Points: pairs of numbers separated by blanks and commas; a trailing
// unpaired number is dropped.
std::vector<IconPoint> readPoints(Text value) {
    std::vector<IconPoint> points;
    size_t pos = 0;
    const auto skip = [&] {
        while (pos < value.size() && (value[pos] == u',' || value[pos] == u' ' || (value[pos] >= u'\t' && value[pos] <= u'\r'))) ++pos;
        return pos < value.size();
    };
    while (true) {
        if (!skip()) break;
        const std::optional<float> x = readFloat(value, pos);
        if (!x || !skip()) break;
        const std::optional<float> y = readFloat(value, pos);
        if (!y) break;
        points.push_back({*x, *y});
    }
    return points;
}

// The fill, stroke and stroke width of an attribute or a style property:
// "none" unfills (fill) or changes nothing (stroke); a value that is not a
// colour still fills, with the current colour.
void applyPaint(VectorShape& shape, OptionalText fill, OptionalText stroke, std::optional<float> strokeWidth) {
    if (fill) {
        if (*fill == u"none") {
            shape.filled = false;
        } else {
            // The current colour is the fallback: fill="red" on a new shape fills it with black.
            shape.fillColor = parseColour(*fill, shape.fillColor);
            shape.filled = true;
        }
    }
    if (stroke && *stroke != u"none") shape.strokeColor = parseColour(*stroke, shape.strokeColor);
    if (strokeWidth) shape.strokeWidth = *strokeWidth;
}

struct StyleParts {
    OptionalText fill;
    OptionalText stroke;
    std::optional<float> strokeWidth;
};

// Serves one read. It adds to the icon and never clears it, so the caller resets the icon first.
class SvgReader {
public:
    SvgReader(Text text, VectorIcon& icon) : text_(text), icon_(icon), attributes_(text) {}

    bool read() {
        const size_t svgAt = text_.find(u"<svg");
        if (svgAt == Text::npos) return false;
        if (const OptionalText box = attributes_.find(u"viewBox", svgAt)) {
            // Four numbers apart by whitespace; a comma ends the reading.
            float* slots[] = {&icon_.originX, &icon_.originY, &icon_.width, &icon_.height};
            // One position runs through the four reads. "0 0 24" leaves height at its initial 0,
            // so the size check below refuses the icon; the width and height attributes are not
            // consulted once a viewBox is found.
            size_t pos = 0;
            for (float* slot : slots) {
                const std::optional<float> value = readFloat(*box, pos);
                if (!value) break;
                *slot = *value;
            }
        } else {
            icon_.width = attributes_.number(u"width", svgAt).value_or(0);
            icon_.height = attributes_.number(u"height", svgAt).value_or(0);
        }
        // Written as a negated test so that NaN fails as well; isfinite turns away values beyond
        // float range, which read as infinity.
        if (!(icon_.width > 0 && icon_.height > 0 && std::isfinite(icon_.width) && std::isfinite(icon_.height))) return false;
        classes_ = readClassRules(text_);
        // Starts at the beginning of the text and stops at closing tags and groups too;
        // readElement passes over those, and shapes nested in a group are read like the others.
        for (size_t at = text_.find(u'<'); at != Text::npos; at = text_.find(u'<', at + 1)) readElement(at);
        return !icon_.shapes.empty();
    }

private:
    float number(Text name, size_t at) { return attributes_.number(name, at).value_or(0); }

    // Tags are matched with their trailing blank, so "<rect" followed by a line break is passed
    // over. Returning early drops the element and leaves the icon as it was.
    void readElement(size_t at) {
        const Text tag = text_.substr(at);
        VectorShape shape;
        if (tag.starts_with(u"<path ")) {
            shape.kind = ShapeKind::Path;
            const Text data = attributes_.find(u"d", at).value_or(Text());
            // Empty data is dropped before the budget is charged. Paths pay by length and
            // polylines by points, out of the same budget_.
            if (data.empty() || !budget_.spend(data.size())) return;
            shape.pathData.assign(data);
        } else if (tag.starts_with(u"<rect ")) {
            shape.kind = ShapeKind::Rectangle;
            shape.x = number(u"x", at);
            shape.y = number(u"y", at);
            shape.width = number(u"width", at);
            shape.height = number(u"height", at);
            shape.rx = number(u"rx", at);
            shape.ry = number(u"ry", at);
            if (!(shape.width > 0 && shape.height > 0)) return;
        } else if (tag.starts_with(u"<circle ")) {
            shape.kind = ShapeKind::Ellipse;
            const float cx = number(u"cx", at), cy = number(u"cy", at), r = number(u"r", at);
            if (!(r > 0)) return;
            // The model stores the bounding box: cx 12, cy 12, r 10 becomes x 2, y 2 and a size of
            // 20 by 20.
            shape.x = cx - r;
            shape.y = cy - r;
            shape.width = shape.height = 2 * r;
        } else if (tag.starts_with(u"<line ")) {
            shape.kind = ShapeKind::Line;
            shape.x1 = number(u"x1", at);
            shape.y1 = number(u"y1", at);
            shape.x2 = number(u"x2", at);
            shape.y2 = number(u"y2", at);
        } else if (tag.starts_with(u"<polyline ")) {
            shape.kind = ShapeKind::Polyline;
            const std::vector<IconPoint>& points = points_.get(attributes_.find(u"points", at).value_or(Text()), readPoints);
            if (points.size() < 2 || !budget_.spend(points.size())) return;
            shape.points = points;
        } else {
            return;
        }
        paint(shape, at);
        icon_.shapes.push_back(std::move(shape));
    }

    // Element attributes, then its style attribute, then its class rule.
    void paint(VectorShape& shape, size_t at) {
        // Later steps see what earlier ones left. With fill="#f00", style="fill:none" and a class
        // fill of #00f, the attribute fills red, the style unfills and the class then fills blue.
        applyPaint(shape, attributes_.find(u"fill", at), attributes_.find(u"stroke", at), attributes_.number(u"stroke-width", at));
        if (const OptionalText style = attributes_.find(u"style", at)) {
            const StyleParts& parts = styles_.get(*style, [](Text value) {
                const OptionalText width = findStyleProperty(value, u"stroke-width");
                return StyleParts{findStyleProperty(value, u"fill"), findStyleProperty(value, u"stroke"), numberOf(width)};
            });
            applyPaint(shape, parts.fill, parts.stroke, parts.strokeWidth);
        }
        if (const OptionalText name = attributes_.find(u"class", at)) {
            // The whole value names one class: "a b" matches no rule.
            const ClassRule* rule = classRules_.get(*name, [this](Text value) -> const ClassRule* {
                const auto found = classes_.find(value);
                return found == classes_.end() ? nullptr : &found->second;
            });
            if (!rule) return;
            // A class fill only fills what nothing else filled; its stroke
            // and width override the element's own.
            if (!shape.filled && rule->fill && *rule->fill != u"none") {
                // The fallback is black here, not the shape's current colour, which may come from
                // a fill that the style has since undone.
                shape.fillColor = parseColour(*rule->fill, 0x000000);
                shape.filled = true;
            }
            if (rule->stroke && *rule->stroke != u"none") shape.strokeColor = parseColour(*rule->stroke, shape.strokeColor);
            if (rule->strokeWidth) shape.strokeWidth = rule->strokeWidthNumber.value_or(shape.strokeWidth);
        }
    }

    Text text_;
    VectorIcon& icon_;
    AttributeScanner attributes_;
    // Filled once by read, before the first element. classRules_ keeps pointers to its values, so
    // it must not be changed or replaced afterwards.
    ClassMap classes_;
    ValueMemo<std::vector<IconPoint>> points_;
    ValueMemo<StyleParts> styles_;
    ValueMemo<const ClassRule*> classRules_;
    IconDataBudget budget_;
};

}  // namespace

bool readSvgIconText(std::u16string_view text, VectorIcon& icon) {
    // Needed because the reader appends shapes and may leave the origin unset; a reused icon would
    // otherwise keep parts of its old picture.
    icon = VectorIcon{};
    return SvgReader(text, icon).read();
}

bool readSvgIcon(const std::filesystem::path& path, VectorIcon& icon) {
    icon = VectorIcon{};
    // Must live until the reader is done, since the reader works on views of it.
    const std::u16string text = readIconText(path);
    return readSvgIconText(text, icon);
}

}  // namespace sorvanta::icons
