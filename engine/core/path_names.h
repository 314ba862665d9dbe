// Names, extensions and times of indexed items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanta {

// The text after the last '/'; the whole text when there is none. A backslash
// is an ordinary character of a name here (`/srv/a\b.txt` is the file
// `a\b.txt`).
std::u16string_view nameOf(std::u16string_view path);

// Where the name of `path` (`length` units, narrow or UTF-16) starts: just
// after its last '/', or 0. What nameOf gives, for stored paths of either
// width.
template <typename Unit>
size_t nameStartOf(const Unit* path, size_t length) {
    size_t i = length;
    while (i > 0 && path[i - 1] != Unit('/')) --i;
    return i;
}

// The lower-cased text after the last '.' of `name`; empty when there is no
// dot, the dot is the first character or nothing follows it.
std::u16string extensionOf(std::u16string_view name);

// The text after the last '.' of `name` as it is spelled, where extensionOf
// finds one (else empty); for UTF-16 names and names of one byte per unit.
template <typename Char>
std::basic_string_view<Char> extensionSpelling(std::basic_string_view<Char> name) {
    const size_t dot = name.rfind(Char('.'));
    if (dot == std::basic_string_view<Char>::npos || dot == 0 || dot + 1 == name.size()) return {};
    return name.substr(dot + 1);
}
inline std::u16string_view extensionSpelling(std::u16string_view name) { return extensionSpelling<char16_t>(name); }
inline std::string_view extensionSpelling(std::string_view name) { return extensionSpelling<char>(name); }

// An extension's spelling as extensionOf gives it: A to Z folded to lower case.
std::u16string foldExtension(std::u16string_view spelling);

// A count of 100 ns intervals since 1601-01-01 UTC as whole seconds since
// 1970-01-01 UTC; 0 for anything before 1970.
int64_t fileTimeToUnix(uint64_t fileTime);

// `parent` joined with `name` by '/', unless parent is empty or ends with '/'.
std::u16string joinPath(std::u16string_view parent, std::u16string_view name);

}  // namespace sorvanta
