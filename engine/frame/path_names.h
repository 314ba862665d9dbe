// Names, extensions and times of indexed items.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvanta {

// The text after the last '\' or '/'; the whole text when neither occurs.
std::u16string_view nameOf(std::u16string_view path);

// The lower-cased text after the last '.' of `name`; empty when there is no
// dot, the dot is the first character or nothing follows it.
std::u16string extensionOf(std::u16string_view name);

// A count of 100 ns intervals since 1601-01-01 UTC as whole seconds since
// 1970-01-01 UTC; 0 for anything before 1970.
int64_t fileTimeToUnix(uint64_t fileTime);

// `parent` joined with `name` by '/', unless parent is empty or ends with '/'.
std::u16string joinPath(std::u16string_view parent, std::u16string_view name);

}  // namespace sorvanta
