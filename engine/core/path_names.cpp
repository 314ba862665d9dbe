#include "engine/core/path_names.h"

namespace sorvanta {

std::u16string_view nameOf(std::u16string_view path) {
    return path.substr(nameStartOf(path.data(), path.size()));
}

std::u16string extensionOf(std::u16string_view name) { return foldExtension(extensionSpelling(name)); }

std::u16string foldExtension(std::u16string_view spelling) {
    std::u16string ext(spelling);
    // Only A to Z are folded, whatever locale the process runs in, so that
    // every process (and every cache file) agrees on an item's extension.
    for (auto& c : ext) {
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    }
    return ext;
}

int64_t fileTimeToUnix(uint64_t fileTime) {
    constexpr uint64_t kEpochDifference = 116444736000000000ull;
    if (fileTime < kEpochDifference) return 0;
    return static_cast<int64_t>((fileTime - kEpochDifference) / 10000000ull);
}

std::u16string joinPath(std::u16string_view parent, std::u16string_view name) {
    std::u16string out;
    out.reserve(parent.size() + 1 + name.size());
    out.append(parent);
    if (!parent.empty() && parent.back() != u'/') out.push_back(u'/');
    out.append(name);
    return out;
}

}  // namespace sorvanta
