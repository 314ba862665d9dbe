// Text at the engine's boundary: exported text is UTF-8, the engine works in
// UTF-16 (lengths and scores count UTF-16 units).
#pragma once

#include <string>
#include <string_view>

namespace sorvanta {

// UTF-8 to UTF-16 the way names are read: each byte of an ill-formed
// sequence becomes a lone U+DC80..U+DCFF, so a name passed back as its
// original bytes meets its own entry. Null gives "".
std::u16string toWide(const char* utf8);
std::u16string toWide(std::string_view utf8);

// UTF-16 to UTF-8, the inverse of toWide (a lone U+DC80..U+DCFF gives its
// byte back); any other unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::u16string_view utf16);

}  // namespace sorvanta
