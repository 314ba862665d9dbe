// The value parsers and the text scanning both icon readers share.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "icons/icon_text.h"
#include "icons/vector_icon.h"
#include "support/temp_dir.h"

namespace sorvanta::icons {
namespace {

// Three or four digits are doubled, so #F80 becomes FF 88 00 and is stored as 0x0088FF. Any other
// length, a stray blank, a colour name or a function gives the fallback.
TEST(IconValues, ColoursAreReadOnlyFromNumberSignHex) {
    // Differs from every colour the valid rows expect, so a fallback cannot pass for a parsed
    // value.
    constexpr Colour fallback = 0x123456;
    const struct {
        const char16_t* text;
        Colour expected;
    } cases[] = {
        {u"#0F0", 0x00FF00},
        {u"#F80", 0x0088FF},           // red 255, green 136, blue 0; red in the low byte
        {u"#8F80", 0x0088FF},          // the alpha digit is dropped
        {u"#2196f3", 0xF39621},
        {u"#80FF0000", 0x0000FF},      // the alpha pair is dropped
        {u"#FF2196F3", 0xF39621},
        {u"#GG0000", fallback},
        {u"red", fallback},
        {u"rgb(255,0,0)", fallback},
        {u"#12345", fallback},
        {u"#0F0 ", fallback},
        {u" #0F0", fallback},
        {u"#", fallback},
        {u"", fallback},
        {u"url(#g)", fallback},
    };
    for (const auto& c : cases) EXPECT_EQ(parseColour(c.text, fallback), c.expected) << std::u16string_view(c.text).size();
}

TEST(IconValues, NumbersTakeTheLongestDecimalPrefix) {
    const float inf = INFINITY;
    // Leading blanks are skipped and reading stops at the first unit that no longer fits: "1e+" is
    // 1 because the exponent has no digits, "0x10" is 0. Values too large become infinity, too
    // small 0. Without any digit the fallback 7 is returned, also for "inf" and "nan".
    const struct {
        const char16_t* text;
        float expected;
    } cases[] = {
        {u"12px", 12},  {u" \t-3.5e1x", -35}, {u"+.5", 0.5},  {u"1.", 1},      {u"1e", 1},
        {u"1e+", 1},    {u"2E-1", 0.2f},      {u"1.5.5", 1.5}, {u"1e39", inf}, {u"-1e999999999999999999999", -inf},
        {u"1e-999", 0}, {u"0x10", 0},         {u"", 7},       {u" ", 7},      {u"px", 7},
        {u".", 7},      {u"-", 7},            {u"inf", 7},    {u"nan", 7},    {u"e5", 7},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseNumber(c.text, 7), c.expected) << "case " << (&c - cases);
    }
}

TEST(IconText, AttributesAreFoundByTextSearchToTheEndOfTheFile) {
    // The search knows no element borders, so a name may be found inside a longer one or in a
    // later element. The first width starts at 13, so a search from 20 goes on to stroke-width.
    const std::u16string_view text = u"<rect rx=\"3\" width=\"5\"/><line x2=\"9\" fill=\"\" stroke-width=\"2\" d=\"unclosed";
    const struct {
        const char16_t* name;
        size_t from;
        std::optional<std::u16string_view> expected;
    } cases[] = {
        {u"x", 0, u"3"},          // inside rx
        {u"rx", 0, u"3"},
        {u"x2", 0, u"9"},         // in a later element
        {u"fill", 0, u""},        // present and empty
        {u"width", 0, u"5"},
        {u"width", 20, u"2"},     // inside stroke-width
        {u"stroke", 0, std::nullopt},  // "stroke-width" is not "stroke="
        {u"d", 0, std::nullopt},  // no closing quote
        {u"y", 0, std::nullopt},
        {u"x", 1000, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(findAttribute(text, c.name, c.from), c.expected) << "case " << (&c - cases);
    // The scanner gives the same answers in any order of calls.
    AttributeScanner scanner(text);
    for (const auto& c : cases) EXPECT_EQ(scanner.find(c.name, c.from), c.expected) << "scanner case " << (&c - cases);
    // The second pass uses the same scanner, and its start positions jump back from 1000 to 0, so
    // nothing left from earlier calls may change an answer.
    for (const auto& c : cases) EXPECT_EQ(scanner.find(c.name, c.from), c.expected) << "again case " << (&c - cases);
    EXPECT_EQ(scanner.number(u"width", 0), 5.0f);
    // The attribute is there but empty, which counts as no number, not as 0.
    EXPECT_EQ(scanner.number(u"fill", 0), std::nullopt);
}

TEST(IconText, StylePropertiesRunToTheSemicolonTrimmed) {
    // The name must be followed directly by a colon, so "stroke" skips "stroke-width". Nothing is
    // checked before it, so "fill" is also found inside "xfill"; here the empty one comes first
    // and wins.
    const std::u16string_view style = u"stroke-width: 2 ;stroke:\t#00f  ; fill:;xfill:#f00";
    EXPECT_EQ(findStyleProperty(style, u"stroke-width"), u"2");
    EXPECT_EQ(findStyleProperty(style, u"stroke"), u"#00f");
    EXPECT_EQ(findStyleProperty(style, u"fill"), u"");  // present and empty
    EXPECT_EQ(findStyleProperty(u"xfill:#f00", u"fill"), u"#f00");
    EXPECT_EQ(findStyleProperty(style, u"opacity"), std::nullopt);
    EXPECT_EQ(findStyleProperty(u"fill", u"fill"), std::nullopt);
}

TEST(IconText, FilesAreDecodedBoundedAndNeverBlock) {
    test::TempDir dir;
    EXPECT_EQ(readIconText(dir.write("bom.svg", "\xEF\xBB\xBF<svg>\xC3\xA9")), u"<svg>\u00E9");
    // The literal is split because "\xFFb" would be read as one longer hex escape. The invalid
    // byte turns into U+FFFD and the text around it is kept.
    EXPECT_EQ(readIconText(dir.write("bad.svg", "a\xFF" "b")), u"a\uFFFDb");
    EXPECT_EQ(readIconText(dir.write("empty.svg")), u"");
    // Missing files and folders give the same empty text as an empty file, so callers cannot tell
    // them apart.
    EXPECT_EQ(readIconText(dir / "missing.svg"), u"");
    EXPECT_EQ(readIconText(dir.mkdir("folder.svg")), u"");
    // The limit itself is still allowed; one byte more gives empty text, not a shortened one.
    EXPECT_EQ(readIconText(dir.write("full.svg", std::string(kMaxIconFileBytes, 'a'))).size(), kMaxIconFileBytes);
    EXPECT_EQ(readIconText(dir.write("big.svg", std::string(kMaxIconFileBytes + 1, 'a'))), u"");
    // A FIFO would block an open for reading until a writer came.
    ASSERT_EQ(::mkfifo((dir / "pipe.svg").c_str(), 0600), 0);
    EXPECT_EQ(readIconText(dir / "pipe.svg"), u"");
}

}  // namespace
}  // namespace sorvanta::icons
