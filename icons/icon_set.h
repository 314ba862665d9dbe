// The application's pictures as files: each is found by a fixed name in a
// fixed order of "user interface" folders beside the executable and up to
// three folder levels above it, then where the installed layout keeps them, read once with the SVG or XAML reader, and
// kept for painting. A picture that cannot be found or read is absent and
// its place stays unpainted (the logo falls back to the application icon).
//
// Plain C++; the set belongs to the UI thread that loaded it.
#pragma once

#include <array>
#include <filesystem>
#include <optional>

#include "icons/vector_icon.h"

namespace sorvanta::icons {

inline constexpr int categoryIconCount = 7;  // Video ... Image, in category order

struct CategoryIcons {
    std::optional<VectorIcon> normal;
    std::optional<VectorIcon> active;
    // Both read from the same folder.
    bool loaded() const { return normal.has_value() && active.has_value(); }
};

struct IconSet {
    std::optional<VectorIcon> computer;  // the "Computer" button
    std::optional<VectorIcon> folder;    // the "Search folder" button
    std::optional<VectorIcon> logo;      // footer and About box
    std::array<CategoryIcons, categoryIconCount> categories;
};

// Empties `set` and fills it from the folders around `executableFolder`:
// E, its parent, grandparent and great-grandparent, each as
// "<folder>/user interface/buttons/xaml", ".../logos/XAML" and
// ".../logos/SVG", then the great-grandparent's "buttons" and "logos"
// themselves, and last the installed "user interface" folder below with the
// same three subfolders. An empty `executableFolder` (unknown) leaves `set`
// untouched.
void loadIconSet(IconSet& set, const std::filesystem::path& executableFolder);

// The "user interface" folder of the installed layout, which keeps the
// executable in bin/ and its pictures in share/sorvanta/.
std::filesystem::path installedPicturesFolder(const std::filesystem::path& executableFolder);

// The chip colour behind a selected category: the first shape's stroke
// colour that is not the default grey, or the first filled grey-stroked
// shape's fill; (120, 86, 255) without an icon or such a shape.
Colour accentColour(const VectorIcon* activeIcon);

}  // namespace sorvanta::icons
