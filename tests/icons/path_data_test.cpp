// The path-data mini-language: which steps a text makes and where it stops.
#include <gtest/gtest.h>

#include "icon_test_support.h"
#include "icons/path_data.h"

namespace sorvanta::icons {
namespace {

using test::number;

std::string steps(std::u16string_view data) {
    std::string out;
    for (const PathStep& s : buildPathFigures(data)) {
        if (!out.empty()) out += " ";
        const std::string end = number(s.x) + "," + number(s.y);
        switch (s.kind) {
        case PathStep::Move: out += "M" + end; break;
        case PathStep::Line: out += "L" + end; break;
        case PathStep::Cubic:
            out += "C" + number(s.x1) + "," + number(s.y1) + " " + number(s.x2) + "," + number(s.y2) + " " + end;
            break;
        case PathStep::Close: out += "Z"; break;
        }
    }
    return out;
}

TEST(PathData, CommandsMakeTheirStepsAndStopAtTheFirstError) {
    const struct {
        const char16_t* data;
        const char* expected;
    } cases[] = {
        // Pairs after a move draw lines.
        {u"M 0 0 10 0 10 10 z", "M0,0 L10,0 L10,10 Z"},
        {u"m1 1 2 0 0 2", "M1,1 L3,1 L3,3"},
        // Unsupported commands stop the data; what came before stays.
        {u"M 0,0 L 10,10 Q 5,5 0,10", "M0,0 L10,10"},
        {u"M0 0 L1 1 A 1 1 0 0 1 5 5", "M0,0 L1,1"},
        {u"F1 M 0 0 L 1 1", ""},
        // Relative forms add the current point.
        {u"M 0 0 h 10 v 10 h -10 z", "M0,0 L10,0 L10,10 L0,10 Z"},
        {u"M10 10 c1 1 2 2 3 3 H 0 V 1", "M10,10 C11,11 12,12 13,13 L0,13 L0,1"},
        // S mirrors the previous curve's second control point...
        {u"M0 0 C 0 0 5 -5 10 0 S 15 5 20 0", "M0,0 C0,0 5,-5 10,0 C15,5 15,5 20,0"},
        {u"M0 0 C 0 0 5 -5 10 0 s 5 5 10 0 s 1 1 2 2", "M0,0 C0,0 5,-5 10,0 C15,5 15,5 20,0 C25,-5 21,1 22,2"},
        // ...and starts at the current point after anything else.
        {u"M1 1 S 2 2 3 3", "M1,1 C1,1 2,2 3,3"},
        {u"M0 0 C1 1 2 2 3 3 L 4 4 S 5 5 6 6", "M0,0 C1,1 2,2 3,3 L4,4 C4,4 5,5 6,6"},
        // Z returns to the figure's start; a number right after it stops.
        {u"M1 1 L5 1 Z l 0 2", "M1,1 L5,1 Z L1,3"},
        {u"M0 0 L1 1 Z 5 5", "M0,0 L1,1 Z"},
        {u"M0 0 L1 1 z m 1 1 1 0", "M0,0 L1,1 Z M1,1 L2,1"},
        // A number before the first command, or a short command, stops.
        {u"5 5 M 1 1", ""},
        {u"M0 0 L 1", "M0,0"},
        {u"M0 0 C 1 2 3 4 5", "M0,0"},
        {u"M 1e 2", ""},
        // Numbers need no separators where the text can tell them apart.
        {u"M1-2.5.5,4L3e1,1E-1", "M1,-2.5 L0.5,4 L30,0.1"},
        {u"L 5 5", "L5,5"},
        {u"", ""},
        {u" ,\t\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(steps(c.data), c.expected) << "case " << (&c - cases);
}

}  // namespace
}  // namespace sorvanta::icons
