// Reading an icon from a XAML drawing exported by a vector drawing tool: a
// canvas named Layer_2 of absolutely placed Rectangle, Ellipse, Line,
// Polyline and Path elements with solid colours. Nested canvases and their
// offsets, transforms, opacity and brushes given as elements are ignored. A
// text scanner like the SVG reader (see icon_text.h).
// Threading: pure functions of the file.
#pragma once

#include <filesystem>
#include <string_view>

#include "icons/vector_icon.h"

namespace sorvanta::icons {

// Resets `icon`, then reads the file into it. True only when the file holds
// the canvas, a positive, finite canvas width and height and at least one
// shape; on false the icon must not be used. Never throws; reads at most
// kMaxIconFileBytes.
bool readXamlIcon(const std::filesystem::path& path, VectorIcon& icon);

// The same for a text already read (see readIconText).
bool readXamlIconText(std::u16string_view text, VectorIcon& icon);

}  // namespace sorvanta::icons
