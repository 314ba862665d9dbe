// The in-memory model of the application's small vector pictures (category
// buttons, Computer and Search-folder buttons, logo), shared by the SVG and
// XAML readers and the renderer, plus the two value parsers both readers use.
//
// Plain C++ without Qt, so that the readers can be fuzzed on their own.
// Threading: an icon is immutable once read and may be drawn from any thread
// that owns its painter; the parsers are pure functions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::icons {

// An opaque colour laid out as 0x00BBGGRR (red in the lowest byte). Every
// colour is drawn fully opaque; no file can make a shape translucent.
using Colour = uint32_t;

enum class ShapeKind { Rectangle, Ellipse, Line, Polyline, Path };

struct IconPoint {
    float x = 0;
    float y = 0;
};

// One element of a picture. Which fields matter depends on `kind`. A shape is
// either filled with fillColor or stroked with strokeColor and strokeWidth,
// never both; Line and Polyline are always stroked.
struct VectorShape {
    ShapeKind kind = ShapeKind::Line;
    Colour strokeColor = 0x606060;
    Colour fillColor = 0x000000;
    float strokeWidth = 1.0f;  // in icon units
    bool filled = false;
    // Bounding box of a Rectangle or Ellipse; corner radii of a Rectangle.
    float x = 0, y = 0, width = 0, height = 0;
    float rx = 0, ry = 0;
    // End points of a Line.
    float x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    // Vertices of a Polyline, in order.
    std::vector<IconPoint> points;
    // Path-data text of a Path, interpreted at every draw (see path_data.h).
    std::u16string pathData;
};

// A picture: a coordinate window (originX, originY, width, height) and shapes
// drawn first to last. Only drawn when width and height are > 0.
struct VectorIcon {
    float width = 0;
    float height = 0;
    float originX = 0;
    float originY = 0;
    std::vector<VectorShape> shapes;
};

// "#RGB", "#ARGB", "#RRGGBB" or "#AARRGGBB" (hexadecimal digits of either
// case, nothing before or after) as a Colour, alpha dropped; anything else,
// colour names included, gives `fallback`.
Colour parseColour(std::u16string_view text, Colour fallback);

// The longest decimal number (optional sign, digits, fraction, exponent)
// at the start of `text` after leading whitespace, trailing characters
// ignored ("12px" gives 12); `fallback` when there is none. Values beyond
// float range give ±infinity, tiny ones 0. Independent of the C locale.
float parseNumber(std::u16string_view text, float fallback);

}  // namespace sorvanta::icons
