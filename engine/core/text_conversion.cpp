/*
 * Passes text to the platform's converters in both directions; the pointer overload stops null
 * before it gets there.
 */
#include "engine/core/text_conversion.h"

#include "platform/text_encoding.h"

namespace sorvanta {

std::u16string toWide(const char* utf8) {
    if (utf8 == nullptr) return {};
    return platform::utf8ToUtf16(utf8);
}

std::u16string toWide(std::string_view utf8) { return platform::utf8ToUtf16(utf8); }

std::string toUtf8(std::u16string_view utf16) { return platform::utf16ToUtf8(utf16); }

}  // namespace sorvanta
