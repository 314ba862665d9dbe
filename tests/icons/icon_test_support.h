// Shared by the icon tests: a shape written as one line of text, so that
// tables can say what a reader must produce.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "icons/vector_icon.h"
#include "platform/text_encoding.h"
#include "support/temp_dir.h"

namespace sorvanta::test {

using icons::Colour;
using icons::IconPoint;
using icons::ShapeKind;
using icons::VectorIcon;
using icons::VectorShape;

inline std::string number(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}

inline std::string hex(Colour c) {
    char text[16];
    std::snprintf(text, sizeof text, "%06x", static_cast<unsigned>(c));
    return text;
}

// "rect 3,3,10,8 r3,3 fill 0000ff stroke 606060/1" and the like; "fill" is
// left out of shapes that are not filled.
inline std::string describe(const VectorShape& s) {
    std::string out;
    switch (s.kind) {
    case ShapeKind::Rectangle:
        out = "rect " + number(s.x) + "," + number(s.y) + "," + number(s.width) + "," + number(s.height) + " r" + number(s.rx) +
              "," + number(s.ry);
        break;
    case ShapeKind::Ellipse:
        out = "ellipse " + number(s.x) + "," + number(s.y) + "," + number(s.width) + "," + number(s.height);
        break;
    case ShapeKind::Line:
        out = "line " + number(s.x1) + "," + number(s.y1) + "," + number(s.x2) + "," + number(s.y2);
        break;
    case ShapeKind::Polyline:
        out = "polyline";
        for (const IconPoint& p : s.points) out += " " + number(p.x) + "," + number(p.y);
        break;
    case ShapeKind::Path:
        out = "path [" + platform::utf16ToUtf8(s.pathData) + "]";
        break;
    }
    if (s.filled) out += " fill " + hex(s.fillColor);
    return out + " stroke " + hex(s.strokeColor) + "/" + number(s.strokeWidth);
}

// "24x24@0,0" followed by one line per shape.
inline std::string describe(const VectorIcon& icon) {
    std::string out = number(icon.width) + "x" + number(icon.height) + "@" + number(icon.originX) + "," + number(icon.originY);
    for (const VectorShape& s : icon.shapes) out += "\n" + describe(s);
    return out;
}

// One row of a reader's table: a file and what it must give.
struct ReaderCase {
    const char* what;
    std::string file;
    const char* expected;  // describe() of the icon, or nullptr when the file must fail
};

// Writes each row's file as `name` in `dir` and checks what `read` makes of it.
template <class Read, size_t N>
void expectReads(Read read, const TempDir& dir, const std::string& name, const ReaderCase (&cases)[N]) {
    for (const ReaderCase& c : cases) {
        VectorIcon icon;
        const bool ok = read(std::filesystem::path(dir.write(name, c.file)), icon);
        EXPECT_EQ(ok, c.expected != nullptr) << c.what;
        if (ok && c.expected) {
            EXPECT_EQ(describe(icon), c.expected) << c.what;
        }
    }
}

}  // namespace sorvanta::test
