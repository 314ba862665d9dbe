/*
 * Converts colour and number texts into values. parseColour settles length and digits, the latter
 * through hexValue, before it computes, so a bad text gives the fallback and never a half-read
 * colour.
 */
#include "icons/vector_icon.h"

#include "icons/icon_text.h"

namespace sorvanta::icons {

namespace {

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
}

}  // namespace

Colour parseColour(std::u16string_view text, Colour fallback) {
    if (text.empty() || text[0] != u'#') return fallback;
    std::u16string_view digits = text.substr(1);
    const size_t count = digits.size();
    if (count != 3 && count != 4 && count != 6 && count != 8) return fallback;
    for (char16_t c : digits) {
        if (hexValue(c) < 0) return fallback;
    }
    // The alpha digits come first and are dropped.
    if (count == 4 || count == 8) digits.remove_prefix(count / 4);
    Colour channels[3];
    for (int channel = 0; channel < 3; ++channel) {
        if (digits.size() == 3) {
            // Times 17 doubles the digit: 8 becomes 136, which is 0x88.
            channels[channel] = static_cast<Colour>(hexValue(digits[channel]) * 17);
        } else {
            channels[channel] = static_cast<Colour>(hexValue(digits[2 * channel]) * 16 + hexValue(digits[2 * channel + 1]));
        }
    }
    // Red lands in the lowest byte: "#FF8000" gives 255 + 128 * 256 = 0x0080FF.
    return channels[0] + channels[1] * 256 + channels[2] * 65536;
}

float parseNumber(std::u16string_view text, float fallback) {
    size_t pos = 0;
    return readFloat(text, pos).value_or(fallback);
}

}  // namespace sorvanta::icons
