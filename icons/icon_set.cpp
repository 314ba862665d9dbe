/*
 * Finds each picture by trying fixed file names in a nearest-first list of folders and keeping the
 * first file its reader accepts. loadIconSet builds the folder lists once, then fills the buttons,
 * the logo and the categories from them. A missing file and a refused one count the same: the
 * search moves on, and a picture found nowhere stays empty. accentColour works separately, on an
 * icon already loaded.
 */
#include "icons/icon_set.h"

#include <string>
#include <system_error>
#include <vector>

#include "icons/svg_reader.h"
#include "icons/xaml_reader.h"

namespace sorvanta::icons {

namespace {

namespace fs = std::filesystem;

// Normal and active file of each category, in category order. The blank
// before the dot of the video's active file is part of its name.
const char* const categoryFiles[categoryIconCount][2] = {
    {"video.svg", "video active .svg"},
    {"audio.svg", "audio active.svg"},
    {"compressed.svg", "compressed active.svg"},
    {"document.svg", "document active.svg"},
    {"executable.svg", "executable active.svg"},
    {"folder.svg", "folder active.svg"},
    {"image.svg", "image active.svg"},
};

struct CandidateFolders {
    std::vector<fs::path> buttons;
    std::vector<fs::path> logoXaml;
    std::vector<fs::path> svg;
};

// Each list gets six entries: four levels, the highest level's own folder and the installed one.
// Their order is the search priority.
CandidateFolders candidateFolders(const fs::path& executableFolder) {
    // The parent of a root is the root itself.
    std::vector<fs::path> levels{executableFolder};
    // For /opt/app/bin the levels are /opt/app/bin, /opt/app, /opt and the root. From a shorter
    // path the root repeats, which only repeats lookups.
    for (int i = 0; i < 3; ++i) levels.push_back(levels.back().parent_path());
    CandidateFolders folders;
    for (const fs::path& level : levels) {
        const fs::path ui = level / "user interface";
        folders.buttons.push_back(ui / "buttons" / "xaml");
        folders.logoXaml.push_back(ui / "logos" / "XAML");
        folders.svg.push_back(ui / "logos" / "SVG");
    }
    const fs::path top = levels.back() / "user interface";
    folders.buttons.push_back(top / "buttons");
    folders.logoXaml.push_back(top / "logos");
    folders.svg.push_back(top / "logos");
    const fs::path installed = installedPicturesFolder(executableFolder);
    folders.buttons.push_back(installed / "buttons" / "xaml");
    folders.logoXaml.push_back(installed / "logos" / "XAML");
    folders.svg.push_back(installed / "logos" / "SVG");
    return folders;
}

// An entry of any type is there; one that cannot be tested is not.
bool present(const fs::path& path) {
    // With an error_code a failing test does not throw; it gives a status that exists() reports as
    // false. The link itself is tested, so a dangling symbolic link counts as present.
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

using Reader = bool (*)(const fs::path&, VectorIcon&);

std::optional<VectorIcon> readIfPresent(const fs::path& path, Reader reader) {
    if (!present(path)) return std::nullopt;
    VectorIcon icon;
    if (!reader(path, icon)) return std::nullopt;
    return icon;
}

std::optional<VectorIcon> firstReadable(const std::vector<fs::path>& folders, const char* name, Reader reader) {
    for (const fs::path& folder : folders) {
        if (auto icon = readIfPresent(folder / name, reader)) return icon;
    }
    return std::nullopt;
}

// Both files of a category from one folder with one reader, or nothing.
bool readPair(const fs::path& folder, int category, Reader reader, CategoryIcons& out) {
    const fs::path normal = folder / categoryFiles[category][0];
    const fs::path active = folder / categoryFiles[category][1];
    if (!present(normal) || !present(active)) return false;
    CategoryIcons pair;
    pair.normal = readIfPresent(normal, reader);
    pair.active = readIfPresent(active, reader);
    // A file can be present and still be refused by its reader. `out` is assigned only after this
    // check, so a failed folder leaves the caller's slot unchanged.
    if (!pair.loaded()) return false;
    out = std::move(pair);
    return true;
}

bool readSvg(const fs::path& path, VectorIcon& icon) { return readSvgIcon(path, icon); }
bool readXaml(const fs::path& path, VectorIcon& icon) { return readXamlIcon(path, icon); }

}  // namespace

// The `..` is folded as text, without touching the disk: /usr/bin gives /usr/share/sorvanta/user
// interface.
fs::path installedPicturesFolder(const fs::path& executableFolder) {
    // SORVANTA_DATA_FROM_APP: the installed data folder relative to the
    // executable's folder ("../share/sorvanta" for bin/).
    return (executableFolder / SORVANTA_DATA_FROM_APP / "user interface").lexically_normal();
}

void loadIconSet(IconSet& set, const fs::path& executableFolder) {
    if (executableFolder.empty()) return;
    // Emptied first so that a second load keeps no picture from the earlier one.
    set = IconSet{};
    const CandidateFolders folders = candidateFolders(executableFolder);
    set.computer = firstReadable(folders.buttons, "computer.xaml", readXaml);
    set.folder = firstReadable(folders.buttons, "folder.xaml", readXaml);

    // An SVG logo in the last folder wins over a XAML logo in the first, because the XAML loop
    // runs only once the SVG search has failed.
    set.logo = firstReadable(folders.svg, "Sorvanta.svg", readSvg);
    for (size_t i = 0; !set.logo && i < folders.logoXaml.size(); ++i) {
        for (const char* name : {"Sorvanta.xaml", "Sorvnta.xaml"}) {
            set.logo = readIfPresent(folders.logoXaml[i] / name, readXaml);
            if (set.logo) break;
        }
    }

    // Categories are searched independently, so two of them may come from different folders.
    for (int category = 0; category < categoryIconCount; ++category) {
        CategoryIcons& slot = set.categories[size_t(category)];
        bool found = false;
        for (const fs::path& folder : folders.svg) {
            if ((found = readPair(folder, category, readSvg, slot))) break;
        }
        for (size_t i = 0; !found && i < folders.logoXaml.size(); ++i) {
            found = readPair(folders.logoXaml[i], category, readXaml, slot);
        }
    }
}

Colour accentColour(const VectorIcon* activeIcon) {
    constexpr Colour defaultStroke = 0x606060;
    constexpr Colour paletteAccent = 0xFF5678;  // red 120, green 86, blue 255
    if (!activeIcon) return paletteAccent;
    for (const VectorShape& shape : activeIcon->shapes) {
        // The first shape to pass either test decides: a filled grey-stroked shape ahead of a
        // coloured stroke gives its fill, while unfilled grey shapes are skipped.
        if (shape.strokeColor != defaultStroke) return shape.strokeColor;
        if (shape.filled) return shape.fillColor;
    }
    return paletteAccent;
}

}  // namespace sorvanta::icons
