#include "platform/text_encoding.h"

#include "platform/native_path.h"

#include <gtest/gtest.h>
#include <iconv.h>

namespace sorvanta::platform {
namespace {

// Names: each byte of an ill-formed sequence becomes U+DC00 + byte, and the
// way back gives the very bytes again.
TEST(TextEncoding, NamesConvertReversibly) {
    const struct {
        std::string bytes;
        std::u16string utf16;
    } cases[] = {
        {"plain", u"plain"},
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
        {"\xf0\x9f\x98\x80", u"\U0001F600"},                   // surrogate pair
        {"\xef\xbf\xbd", u"\ufffd"},                           // a real U+FFFD stays itself
        {"a\x80" "b", u"a\xdc80" u"b"},                              // invalid byte
        {"a\xff", u"a\xdcff"},
        {"\x80\x80", u"\xdc80" u"\xdc80"},                           // stray continuations
        {"\xe2\x82", u"\xdce2" u"\xdc82"},                           // truncated at the end
        {"\xe2\x82x", u"\xdce2" u"\xdc82" u"x"},                         // truncated in the middle
        {"\xc0\xaf", u"\xdcc0" u"\xdcaf"},                           // overlong
        {"\xed\xa0\x80", u"\xdced" u"\xdca0" u"\xdc80"},                 // encoded surrogate
        {"\xf4\x90\x80\x80", u"\xdcf4" u"\xdc90" u"\xdc80" u"\xdc80"},       // above U+10FFFF
        {"\xf0\x90\x80\x80\x80", u"\U00010000\xdc80"},           // a pair, then a lone byte
        {"\xe2\x82\xac\xac", u"\u20ac\xdcac"},                  // a valid sequence, then a stray byte
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(utf16ToUtf8(c.utf16));
        EXPECT_EQ(utf8ToUtf16(c.bytes), c.utf16);
        EXPECT_EQ(utf16ToUtf8(c.utf16), c.bytes);
        const bool holdsByte = findByteUnit(c.utf16) != std::u16string_view::npos;
        EXPECT_EQ(isValidUtf8(c.bytes), !holdsByte);
    }
}

// Every two-byte string round-trips, whatever its bytes.
TEST(TextEncoding, EveryByteStringRoundTrips) {
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b) {
            const std::string bytes{static_cast<char>(a), static_cast<char>(b), '\xbf', '\xbf'};
            ASSERT_EQ(utf16ToUtf8(utf8ToUtf16(bytes)), bytes) << a << " " << b;
        }
    }
}

// Content text: each maximal ill-formed part becomes one U+FFFD.
TEST(TextEncoding, TextReplacesEachIllFormedPart) {
    const struct {
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"\xc3\xa9t\xc3\xa9", u"\u00e9t\u00e9"},
        {"a\xff" "b", u"a\ufffdb"},
        {"\x80\x80", u"\ufffd\ufffd"},
        {"\xe2\x82", u"\ufffd"},
        {"\xe2\x82x", u"\ufffdx"},
        {"\xc0\xaf", u"\ufffd\ufffd"},
        {"\xed\xa0\x80", u"\ufffd\ufffd\ufffd"},
        {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8TextToUtf16(c.utf8), c.utf16);
}

TEST(TextEncoding, OtherUnpairedSurrogatesBecomeReplacementCharacters) {
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800)) + u"x"), "\xef\xbf\xbdx");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC00))), "\xef\xbf\xbd");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDC7F))), "\xef\xbf\xbd");
    EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xDD00))), "\xef\xbf\xbd");
}

TEST(TextEncoding, FindByteUnitSkipsPairs) {
    const std::u16string text = u"\U00010080" + std::u16string(u"x\xdc80" u"\xdcff");  // D800 DC80 is a pair
    EXPECT_EQ(findByteUnit(text), 3u);
    EXPECT_EQ(findByteUnit(text, 4), 4u);
    EXPECT_EQ(findByteUnit(text, 5), std::u16string_view::npos);
    EXPECT_EQ(findByteUnit(u"\ufffd plain"), std::u16string_view::npos);
}

// A path names a file unless it holds what no name can.
TEST(NativePath, GivesTheBytesOrRefuses) {
    const struct {
        std::u16string path;
        bool named;
        std::string bytes;
    } cases[] = {
        {u"/d/a\xdc80" u"b.txt", true, "/d/a\x80" "b.txt"},
        {u"/d/a\ufffdb.txt", true, "/d/a\xef\xbf\xbd" "b.txt"},
        {u"/d/\U0001F600", true, "/d/\xf0\x9f\x98\x80"},
        {std::u16string(u"/d/a\0b", 6), false, ""},
        {u"/d/" + std::u16string(1, char16_t(0xD800)), false, ""},
        {u"/d/" + std::u16string(1, char16_t(0xDC7F)), false, ""},
        {u"/d/" + std::u16string(1, char16_t(0xDD00)), false, ""},
    };
    for (const auto& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(nativePath(c.path, out), c.named) << c.bytes;
        if (c.named) {
            EXPECT_EQ(out, c.bytes);
        }
    }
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
