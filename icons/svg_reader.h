// Reading an icon from an SVG file written by a vector drawing tool: one
// root view box (or width and height), class rules of one embedded style
// sheet, and path, rect, circle, line and polyline elements with solid
// colours. Everything else (groups, transforms, gradients, polygons...) is
// ignored. A text scanner, not an XML parser: attributes are found by
// searching for `name="` (see icon_text.h), quirks included.
// Threading: pure functions of the file.
#pragma once

#include <filesystem>
#include <string_view>

#include "icons/vector_icon.h"

namespace sorvanta::icons {

// Resets `icon`, then reads the file into it. True only when the file gives
// a positive, finite width and height and at least one shape; on false the
// icon must not be used. Never throws; reads at most kMaxIconFileBytes.
bool readSvgIcon(const std::filesystem::path& path, VectorIcon& icon);

// The same for a text already read (see readIconText).
bool readSvgIconText(std::u16string_view text, VectorIcon& icon);

}  // namespace sorvanta::icons
