#include "platform/text_encoding.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace sorvanta::platform {
namespace {

TEST(TextEncoding, Utf8ToUtf16ReplacesEachIllFormedPart) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"plain", u"plain"},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},                   // surrogate pair
        {"a\xff" "b", u"a\ufffdb"},                              // invalid byte
        {"\x80\x80", u"\ufffd\ufffd"},                           // stray continuations
        {"\xe2\x82", u"\ufffd"},                                 // truncated at the end
        {"\xe2\x82x", u"\ufffdx"},                               // truncated in the middle
        {"\xc0\xaf", u"\ufffd\ufffd"},                           // overlong
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},                 // encoded surrogate
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},       // above U+10FFFF
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8ToUtf16(c.utf8), c.utf16);
        EXPECT_EQ(isValidUtf8(c.utf8), utf16ToUtf8(c.utf16) == c.utf8);
    }
}

TEST(TextEncoding, Utf16ToUtf8ReplacesUnpairedSurrogates) {
    EXPECT_EQ(utf16ToUtf8(u"\U0001F600x"), "\xf0\x9f\x98\x80x");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
    EXPECT_EQ(utf16ToUtf8(u"\u20ac"), "\xe2\x82\xac");
}

// Every byte against the C library's own Windows-1252 table; the bytes it
// leaves undefined become U+FFFD.
TEST(TextEncoding, Windows1252MatchesTheSystemTable) {
    const iconv_t cd = iconv_open("UTF-16LE", "CP1252");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    std::u16string converted = u"keep";
    appendWindows1252AsUtf16(all, converted);
    ASSERT_EQ(converted.size(), 4u + 256u);
    EXPECT_EQ(converted.substr(0, 4), u"keep");
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char out[4] = {};
        char* inPtr = &in;
        char* outPtr = reinterpret_cast<char*>(out);
        size_t inLeft = 1, outLeft = sizeof out;
        const bool defined = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
        const char16_t expected = defined ? static_cast<char16_t>(out[0] | out[1] << 8) : u'\uFFFD';
        EXPECT_EQ(converted[4 + b], expected) << b;
        EXPECT_EQ(defined, b != 0x81 && b != 0x8D && b != 0x8F && b != 0x90 && b != 0x9D) << b;
    }
    iconv_close(cd);
}

}  // namespace
}  // namespace sorvanta::platform
