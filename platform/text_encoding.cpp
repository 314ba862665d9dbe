/*
 * Converts between UTF-8, UTF-16 and Windows-1252. Both UTF-8 decoders share one loop over
 * decodeOne, which consumes one code point or one ill-formed piece at a time; they differ only in
 * what they append for an ill-formed piece, one byte unit per byte or a single replacement
 * character. The encoder turns byte units back into their bytes, so the first form survives a
 * round trip and the second does not. The appending functions keep what the output already holds.
 */
#include "platform/text_encoding.h"

#include <cstdint>

namespace sorvanta::platform {

namespace {

constexpr char16_t kReplacement = 0xFFFD;
// A byte 0x80..0xFF of a name that is not UTF-8 stands as U+DC00 + byte.
constexpr char16_t kFirstByteUnit = 0xDC80;

// Decodes one code point at `p` (p < end). Returns the code point and sets
// `length` to the bytes consumed; an ill-formed start gives -1 with `length`
// covering the maximal ill-formed subpart (at least one byte).
int32_t decodeOne(const unsigned char* p, const unsigned char* end, size_t& length) {
    const unsigned char b0 = p[0];
    if (b0 < 0x80) {
        length = 1;
        return b0;
    }
    int needed;
    int32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 could only begin overlong forms, and F5 and above only values past U+10FFFF, so
    // they end in the last branch together with stray continuation bytes.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        needed = 1;
        cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        needed = 2;
        cp = b0 & 0x0F;
        if (b0 == 0xE0) lo = 0xA0;   // no overlong forms
        if (b0 == 0xED) hi = 0x9F;   // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        needed = 3;
        cp = b0 & 0x07;
        if (b0 == 0xF0) lo = 0x90;   // no overlong forms
        if (b0 == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else {
        length = 1;
        return -1;
    }
    size_t i = 1;
    for (int k = 0; k < needed; ++k, ++i) {
        if (p + i >= end) {
            length = i;
            return -1;
        }
        const unsigned char b = p[i];
        const unsigned char low = (k == 0) ? lo : 0x80;
        const unsigned char high = (k == 0) ? hi : 0xBF;
        // The byte that breaks the sequence is not counted, since it may start the next character:
        // E2 82 41 gives length 2, and 41 is then decoded as A.
        if (b < low || b > high) {
            length = i;
            return -1;
        }
        // For E2 82 AC, cp goes from 2 to 2 * 64 + 2 = 130, then to 130 * 64 + 44 = 8364, which is
        // U+20AC.
        cp = (cp << 6) | (b & 0x3F);
    }
    length = i;
    return cp;
}

// Decodes `utf8` into `out`; each maximal ill-formed subsequence becomes
// what `illFormed` appends for its bytes.
template <typename IllFormed>
void decodeUtf8(std::string_view utf8, std::u16string& out, IllFormed illFormed) {
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto end = p + utf8.size();
    // Enough for any input, as no sequence yields more units than it has bytes.
    out.reserve(out.size() + utf8.size());
    while (p < end) {
        // ASCII runs are the common case for file names: copy them directly.
        if (*p < 0x80) {
            out.push_back(static_cast<char16_t>(*p++));
            continue;
        }
        size_t length = 0;
        const int32_t cp = decodeOne(p, end, length);
        if (cp < 0) {
            illFormed(p, length, out);
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            // U+1F600 leaves 0xF600 here; its upper bits 0x3D and lower ten bits 0x200 give the
            // pair D83D DE00.
            const int32_t v = cp - 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
        }
        // The length is at least 1 even for an ill-formed start, so the loop always moves on.
        p += length;
    }
}

bool isHigh(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLow(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isByteUnit(char16_t c) { return c >= kFirstByteUnit && c <= kFirstByteUnit + 0x7F; }

}  // namespace

void appendUtf8AsUtf16(std::string_view bytes, std::u16string& out) {
    decodeUtf8(bytes, out, [](const unsigned char* p, size_t length, std::u16string& to) {
        // Each byte of an ill-formed piece is 0x80 or above, because ASCII never enters
        // decodeOne's sequence branches, so the units stay within U+DC80..U+DCFF.
        for (size_t i = 0; i < length; ++i) to.push_back(static_cast<char16_t>(0xDC00 + p[i]));
    });
}

std::u16string utf8ToUtf16(std::string_view bytes) {
    std::u16string out;
    appendUtf8AsUtf16(bytes, out);
    return out;
}

void appendUtf8TextAsUtf16(std::string_view utf8, std::u16string& out) {
    decodeUtf8(utf8, out, [](const unsigned char*, size_t, std::u16string& to) { to.push_back(kReplacement); });
}

std::u16string utf8TextToUtf16(std::string_view utf8) {
    std::u16string out;
    appendUtf8TextAsUtf16(utf8, out);
    return out;
}

bool appendUtf16AsUtf8(std::u16string_view utf16, std::string& out) {
    // A lower bound: ASCII and byte units take one byte each, other units more, and the string
    // grows as needed.
    out.reserve(out.size() + utf16.size());
    bool wellFormed = true;
    const size_t n = utf16.size();
    for (size_t i = 0; i < n; ++i) {
        uint32_t cp = utf16[i];
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
            continue;
        }
        // Pairs must be tested before byte units, because U+DC80..U+DCFF are low surrogates too:
        // D83D DC80 is U+1F480, not the raw byte 80.
        if (isHigh(utf16[i]) && i + 1 < n && isLow(utf16[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        } else if (isByteUnit(utf16[i])) {
            out.push_back(static_cast<char>(cp - 0xDC00));
            wellFormed = false;
            continue;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            // The flag stays true here, since the replacement is itself encoded as valid UTF-8.
            cp = kReplacement;
        }
        if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return wellFormed;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
    std::string out;
    appendUtf16AsUtf8(utf16, out);
    return out;
}

size_t findByteUnit(std::u16string_view utf16, size_t from) {
    for (size_t i = from; i < utf16.size(); ++i) {
        const char16_t c = utf16[i];
        // Units from U+E000 up get past this test too, but match neither branch below.
        if (c < 0xD800) continue;
        if (isHigh(c) && i + 1 < utf16.size() && isLow(utf16[i + 1])) {
            ++i;
        } else if (isByteUnit(c)) {
            return i;
        }
    }
    return std::u16string_view::npos;
}

void appendWindows1252AsUtf16(std::string_view bytes, std::u16string& out) {
    // Only 0x80 to 0x9F differ from Latin-1.
    static constexpr char16_t kHigh[32] = {
        0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,  // 0x88
        0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,  // 0x98
    };
    const size_t start = out.size();
    // Sized once up front and then filled through a pointer, as every byte gives exactly one unit.
    out.resize(start + bytes.size());
    char16_t* to = out.data() + start;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        *to++ = (byte >= 0x80 && byte < 0xA0) ? kHigh[byte - 0x80] : static_cast<char16_t>(byte);
    }
}

bool isValidUtf8(std::string_view utf8) {
    auto p = reinterpret_cast<const unsigned char*>(utf8.data());
    const auto end = p + utf8.size();
    while (p < end) {
        size_t length = 0;
        if (decodeOne(p, end, length) < 0) return false;
        p += length;
    }
    return true;
}

}  // namespace sorvanta::platform
