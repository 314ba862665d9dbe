// Ordinal ignore-case comparison of UTF-16 text: each unit is upper-cased
// with the simple mapping, then compared by value. Used for path identity
// where the platform ignores case, and by every query matcher.
#pragma once

#include <string_view>

#include "platform/case_mapping.h"

namespace sorvanta {

// The simple upper-case form of one UTF-16 unit.
inline char16_t upperCase(char16_t unit) {
    static const char16_t* const table = platform::upperCaseTable();
    return table[unit];
}

// Equal length and equal unit by unit after upper-casing.
inline bool equalsIgnoreCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i] && upperCase(a[i]) != upperCase(b[i])) return false;
    }
    return true;
}

}  // namespace sorvanta
