#include "engine/core/file_category.h"

#include <array>

namespace sorvanta {

namespace {

struct CategoryList {
    FileCategory category;
    std::array<std::u16string_view, 9> extensions;  // unused slots are empty
};

// Looked up in this order; the lists do not overlap. A constant table needs
// no run-time set-up, so concurrent first calls are safe by construction.
constexpr std::array<CategoryList, 5> kLists{{
    {kCategoryVideo, {u"mp4", u"mkv", u"avi", u"mov", u"wmv", u"webm", u"m4v"}},
    {kCategoryAudio, {u"mp3", u"wav", u"flac", u"ogg", u"aac", u"m4a", u"wma"}},
    {kCategoryCompressed, {u"zip", u"rar", u"7z", u"tar", u"gz", u"bz2", u"xz"}},
    {kCategoryExecutable, {u"exe", u"msi", u"bat", u"cmd", u"com", u"ps1", u"lnk"}},
    {kCategoryImage, {u"png", u"jpg", u"jpeg", u"gif", u"bmp", u"webp", u"ico", u"tif", u"tiff"}},
}};

}  // namespace

FileCategory categoryOf(bool isDirectory, std::u16string_view extension) {
    if (isDirectory) return kCategoryFolder;
    if (extension.empty() || extension.size() > 4) return kCategoryDocument;
    for (const auto& list : kLists) {
        for (const auto& ext : list.extensions) {
            if (!ext.empty() && ext == extension) return list.category;
        }
    }
    return kCategoryDocument;
}

}  // namespace sorvanta
