// File categories: the small number each indexed item carries, derived from
// its folder flag and extension, used by the category filter of a search and
// by the window's icons.
#pragma once

#include <cstdint>
#include <string_view>

namespace sorvanta {

enum FileCategory : uint8_t {
    kCategoryVideo = 0,
    kCategoryAudio = 1,
    kCategoryCompressed = 2,
    kCategoryDocument = 3,  // every other file, files without extension too
    kCategoryExecutable = 4,
    kCategoryFolder = 5,
    kCategoryImage = 6,
};

// The category of an item: Folder for every folder; otherwise the first of
// Video, Audio, Compressed, Executable, Image whose list holds `extension`
// exactly (as extensionOf gives it: lower case, no dot); else Document.
// Safe from any thread.
FileCategory categoryOf(bool isDirectory, std::u16string_view extension);

// Whether an item of `category` passes `mask`: mask 0 passes everything;
// otherwise the bit of the category must be set (codes of 7 and above pass).
inline bool categoryPassesMask(uint8_t category, uint32_t mask) {
    return mask == 0 || category >= 7 || (mask & (1u << category)) != 0;
}

}  // namespace sorvanta
