/*
 * Turns XAML text into a VectorIcon by scanning for known tags. XamlReader::read insists on the
 * Layer_2 canvas and takes the icon's size from it; the origin stays at (0, 0). It then walks from
 * '<' to '<' through the whole text, and readElement turns a known tag into one shape, gives it
 * fill and stroke from its attributes and appends it. The text must outlive the reader, which
 * holds only a view of it; the shapes copy what they keep.
 */
#include "icons/xaml_reader.h"

#include <cmath>
#include <optional>

#include "icons/icon_text.h"

namespace sorvanta::icons {

namespace {

using Text = std::u16string_view;

// Shapes with a Fill whose value is not a "#" colour (a colour name, a
// resource reference) are filled with this bright pink.
constexpr Colour kUnknownFill = 0xFB73F3;

// Points: "x y" pairs, each number after optional whitespace, with one comma
// or blank allowed between pairs ("0 0,10 10"); the first failed read ends
// the list, so "0,0 10,10" gives none.
std::vector<IconPoint> readPoints(Text value) {
    std::vector<IconPoint> points;
    size_t pos = 0;
    while (true) {
        const std::optional<float> x = readFloat(value, pos);
        if (!x) break;
        const std::optional<float> y = readFloat(value, pos);
        if (!y) break;
        points.push_back({*x, *y});
        // Steps over one separator only; readFloat passes leading whitespace itself. In "0 0 , 10
        // 10" the blank is used up here and the comma stops the next read, leaving one point.
        if (pos < value.size() && (value[pos] == u',' || value[pos] == u' ')) ++pos;
    }
    return points;
}

class XamlReader {
public:
    XamlReader(Text text, VectorIcon& icon) : text_(text), icon_(icon), attributes_(text) {}

    bool read() {
        // Matched letter by letter: Name has to be the first attribute, one blank after the tag,
        // in double quotes.
        const size_t canvasAt = text_.find(u"<Canvas Name=\"Layer_2\"");
        if (canvasAt == Text::npos) return false;
        if (!attributes_.find(u"Width", canvasAt) || !attributes_.find(u"Height", canvasAt)) return false;
        icon_.width = attributes_.number(u"Width", canvasAt).value_or(0);
        icon_.height = attributes_.number(u"Height", canvasAt).value_or(0);
        // The negated form refuses NaN too. A size that is present but unreadable arrives here as
        // 0 and fails.
        if (!(icon_.width > 0 && icon_.height > 0 && std::isfinite(icon_.width) && std::isfinite(icon_.height))) return false;
        // Starts at the top of the text, not at the canvas, so a shape ahead of the canvas is read
        // as well.
        for (size_t at = text_.find(u'<'); at != Text::npos; at = text_.find(u'<', at + 1)) readElement(at);
        return !icon_.shapes.empty();
    }

private:
    float number(Text name, size_t at, float fallback) { return attributes_.number(name, at).value_or(fallback); }

    void readElement(size_t at) {
        const Text tag = text_.substr(at);
        VectorShape shape;
        // Cleared for lines and polylines, whose Fill is ignored because the model only strokes
        // them.
        bool fillable = true;
        const bool rectangle = tag.starts_with(u"<Rectangle ");
        if (rectangle || tag.starts_with(u"<Ellipse ")) {
            shape.kind = rectangle ? ShapeKind::Rectangle : ShapeKind::Ellipse;
            shape.x = number(u"Canvas.Left", at, 0);
            shape.y = number(u"Canvas.Top", at, 0);
            shape.width = number(u"Width", at, 0);
            shape.height = number(u"Height", at, 0);
            if (rectangle) {
                shape.rx = number(u"RadiusX", at, 0);
                shape.ry = number(u"RadiusY", at, 0);
            }
        } else if (tag.starts_with(u"<Line ")) {
            shape.kind = ShapeKind::Line;
            fillable = false;
            shape.x1 = number(u"X1", at, 0);
            shape.y1 = number(u"Y1", at, 0);
            shape.x2 = number(u"X2", at, 0);
            shape.y2 = number(u"Y2", at, 0);
        } else if (tag.starts_with(u"<Polyline ")) {
            shape.kind = ShapeKind::Polyline;
            fillable = false;
            const std::vector<IconPoint>& points = points_.get(attributes_.find(u"Points", at).value_or(Text()), readPoints);
            // One point is enough to keep the shape here; the SVG reader asks for two.
            if (points.empty() || !budget_.spend(points.size())) return;
            shape.points = points;
        } else if (tag.starts_with(u"<Path ")) {
            shape.kind = ShapeKind::Path;
            const Text figures = attributes_.find(u"Figures", at).value_or(Text());
            if (figures.empty() || !budget_.spend(figures.size())) return;
            shape.pathData.assign(figures);
        } else {
            return;
        }
        if (fillable) {
            if (const std::optional<Text> fill = attributes_.find(u"Fill", at)) {
                // "#FFFF0000" loses its alpha and gives 0x0000FF, red; "Red" gives kUnknownFill.
                shape.fillColor = parseColour(*fill, kUnknownFill);
                shape.filled = true;
            }
        }
        shape.strokeWidth = number(u"StrokeThickness", at, 1);
        // Always set, so a shape that is not filled is stroked.
        shape.strokeColor = parseColour(attributes_.find(u"Stroke", at).value_or(u"#FF424242"), 0x424242);
        icon_.shapes.push_back(std::move(shape));
    }

    Text text_;
    VectorIcon& icon_;
    AttributeScanner attributes_;
    ValueMemo<std::vector<IconPoint>> points_;
    IconDataBudget budget_;
};

}  // namespace

bool readXamlIconText(std::u16string_view text, VectorIcon& icon) {
    // Clears what an earlier read left, since the reader only appends shapes and sets the size.
    icon = VectorIcon{};
    return XamlReader(text, icon).read();
}

bool readXamlIcon(const std::filesystem::path& path, VectorIcon& icon) {
    icon = VectorIcon{};
    const std::u16string text = readIconText(path);
    return readXamlIconText(text, icon);
}

}  // namespace sorvanta::icons
