/*
 * Reduces a path or drive text to one upper-case letter, with C as the fallback.
 */
#include "engine/core/drive_letter.h"

#include "engine/core/text_conversion.h"
#include "platform/drives.h"

namespace sorvanta {

std::u16string normaliseDriveLetter(const char* text) {
    if (text != nullptr && text[0] == '/') {
        const char16_t letter = platform::driveLetterOfPath(text);
        return std::u16string(1, letter == 0 ? u'C' : letter);
    }
    const std::u16string wide = toWide(text);
    if (wide.empty()) return u"C";
    char16_t letter = wide[0];
    // ASCII only: 'd' (100) less 32 is 'D' (68), while '1' stays as it is and gives C below.
    if (letter >= u'a' && letter <= u'z') letter = static_cast<char16_t>(letter - 32);
    if (letter < u'A' || letter > u'Z') return u"C";
    return std::u16string(1, letter);
}

}  // namespace sorvanta
