#include "icons/path_data.h"

#include <optional>

#include "icons/icon_text.h"

namespace sorvanta::icons {

namespace {

bool isSeparator(char16_t c) { return c == u',' || c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
bool isRelative(char16_t command) { return command >= u'a'; }

class PathReader {
public:
    explicit PathReader(std::u16string_view data) : data_(data) {}

    std::vector<PathStep> read() {
        while (true) {
            skipSeparators();
            if (pos_ >= data_.size()) break;
            if (isLetter(data_[pos_])) {
                command_ = data_[pos_++];
            } else if (command_ == 0 || command_ == u'Z' || command_ == u'z') {
                break;  // a number with no command to repeat
            }
            if (!step()) break;
        }
        return std::move(steps_);
    }

private:
    void skipSeparators() {
        while (pos_ < data_.size() && isSeparator(data_[pos_])) ++pos_;
    }

    // Reads `count` numbers into `out`; false (nothing consumed that
    // matters, since parsing stops) when any is missing.
    bool numbers(float* out, int count) {
        for (int i = 0; i < count; ++i) {
            skipSeparators();
            const std::optional<float> value = readFloat(data_, pos_);
            if (!value) return false;
            out[i] = *value;
        }
        return true;
    }

    // Carries out the current command once; false stops the parsing.
    bool step() {
        const bool relative = isRelative(command_);
        const float dx = relative ? cx_ : 0, dy = relative ? cy_ : 0;
        float v[6];
        PathStep s;
        std::optional<PathStep> cubicControl;
        switch (command_) {
        case u'M':
        case u'm':
            if (!numbers(v, 2)) return false;
            s = {PathStep::Move, 0, 0, 0, 0, v[0] + dx, v[1] + dy};
            sx_ = s.x;
            sy_ = s.y;
            command_ = relative ? u'l' : u'L';  // further pairs draw lines
            break;
        case u'L':
        case u'l':
            if (!numbers(v, 2)) return false;
            s = {PathStep::Line, 0, 0, 0, 0, v[0] + dx, v[1] + dy};
            break;
        case u'H':
        case u'h':
            if (!numbers(v, 1)) return false;
            s = {PathStep::Line, 0, 0, 0, 0, v[0] + dx, cy_};
            break;
        case u'V':
        case u'v':
            if (!numbers(v, 1)) return false;
            s = {PathStep::Line, 0, 0, 0, 0, cx_, v[0] + dy};
            break;
        case u'C':
        case u'c':
            if (!numbers(v, 6)) return false;
            s = {PathStep::Cubic, v[0] + dx, v[1] + dy, v[2] + dx, v[3] + dy, v[4] + dx, v[5] + dy};
            cubicControl = s;
            break;
        case u'S':
        case u's': {
            if (!numbers(v, 4)) return false;
            // The first control point mirrors the previous curve's second
            // one about the current point, or is the current point.
            const float x1 = hasControl_ ? 2 * cx_ - controlX_ : cx_;
            const float y1 = hasControl_ ? 2 * cy_ - controlY_ : cy_;
            s = {PathStep::Cubic, x1, y1, v[0] + dx, v[1] + dy, v[2] + dx, v[3] + dy};
            cubicControl = s;
            break;
        }
        case u'Z':
        case u'z':
            s = {PathStep::Close, 0, 0, 0, 0, sx_, sy_};
            break;
        default:
            return false;  // Q, T, A and every other letter
        }
        steps_.push_back(s);
        cx_ = s.x;
        cy_ = s.y;
        hasControl_ = cubicControl.has_value();
        if (cubicControl) {
            controlX_ = cubicControl->x2;
            controlY_ = cubicControl->y2;
        }
        return true;
    }

    std::u16string_view data_;
    size_t pos_ = 0;
    char16_t command_ = 0;
    float cx_ = 0, cy_ = 0;  // current point
    float sx_ = 0, sy_ = 0;  // start of the current figure
    bool hasControl_ = false;
    float controlX_ = 0, controlY_ = 0;  // second control point of the last curve
    std::vector<PathStep> steps_;
};

}  // namespace

std::vector<PathStep> buildPathFigures(std::u16string_view pathData) { return PathReader(pathData).read(); }

}  // namespace sorvanta::icons
