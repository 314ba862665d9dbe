#include "engine/core/drive_letter.h"

#include "engine/core/text_conversion.h"
#include "platform/drives.h"

namespace sorvanta {

namespace {

// True when `root` is `path` itself or one of its leading folders.
bool isUnderRoot(std::u16string_view path, std::u16string_view root) {
    if (root == u"/") return true;
    if (path.size() < root.size() || path.compare(0, root.size(), root) != 0) return false;
    return path.size() == root.size() || path[root.size()] == u'/';
}

char16_t letterOfPath(std::u16string_view path) {
    char16_t best = u'C';
    size_t bestLength = 0;
    for (const auto& drive : platform::listDriveRoots()) {
        if (isUnderRoot(path, drive.root) && drive.root.size() >= bestLength) {
            best = drive.letter;
            bestLength = drive.root.size();
        }
    }
    return best;
}

}  // namespace

std::u16string normaliseDriveLetter(const char* text) {
    const std::u16string wide = toWide(text);
    if (wide.empty()) return u"C";
    if (wide[0] == u'/') return std::u16string(1, letterOfPath(wide));
    char16_t letter = wide[0];
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - 32);
    if (letter < u'A' || letter > u'Z') return u"C";
    return std::u16string(1, letter);
}

}  // namespace sorvanta
