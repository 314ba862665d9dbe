// The path-data mini-language of Path shapes: M/m, L/l, H/h, V/v, C/c, S/s
// and Z/z with numbers separated by blanks and commas. Quadratic curves and
// elliptical arcs are not supported; any other letter, a number before the
// first command or after Z, or a short command ends the data, and what was
// built before it is kept. Plain C++ without Qt.
// Threading: a pure function.
#pragma once

#include <string_view>
#include <vector>

namespace sorvanta::icons {

// One step of the figures, in icon units with absolute coordinates. A Line
// or Cubic continues from the end of the previous step (from (0, 0) when it
// comes first); Close joins the figure to its start point.
struct PathStep {
    enum Kind { Move, Line, Cubic, Close };
    Kind kind = Move;
    float x1 = 0, y1 = 0;  // Cubic: first control point
    float x2 = 0, y2 = 0;  // Cubic: second control point
    float x = 0, y = 0;    // Move, Line, Cubic: end point
};

// The figures described by `pathData`, in order. Never fails: malformed data
// gives the steps read before the first error.
std::vector<PathStep> buildPathFigures(std::u16string_view pathData);

}  // namespace sorvanta::icons
