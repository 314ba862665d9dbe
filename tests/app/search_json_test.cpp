// The search answer's reader: what it accepts, and that any fault anywhere
// rejects the whole answer.
#include "app/search_json.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace sorvanta::app {
namespace {

// Feeds JSON text to parseSearchResults and checks the hits that come back. A table of small
// inputs runs through one parameterized test that compares only the number of hits, while the
// separate tests below it look at field values, defaults, number wrapping, text decoding and large
// inputs. An accepted empty array and a rejected answer both give 0, so the count alone does not
// tell them apart.
struct Case {
    const char* what;
    std::string json;
    size_t hits;  // 0 when the whole answer is rejected
};

class SearchJsonCases : public testing::TestWithParam<Case> {};

TEST_P(SearchJsonCases, CountsHits) {
    EXPECT_EQ(parseSearchResults(GetParam().json).size(), GetParam().hits) << GetParam().json;
}

// A complete, valid element. Placed before a faulty one, it makes a result of 0 show that hits
// already read are discarded too.
const std::string obj = R"({"name":"a.txt","path":"/x/a.txt","extension":"txt"})";

// Blanks matter after a comma between members: a brace directly after it closes the object, but a
// blank in between rejects the answer. The end of the text is accepted after a whole element, and
// rejected inside one or straight after the opening bracket.
INSTANTIATE_TEST_SUITE_P(
    Grammar, SearchJsonCases,
    testing::Values(
        Case{"empty text", "", 0}, Case{"not an array", obj, 0}, Case{"empty array", "[]", 0},
        Case{"blanks around", " \t\r\n\v\f[ " + obj + " ]\n", 1},
        Case{"missing closing bracket", R"([{"name":"a"})", 1},
        Case{"only an opening bracket", "[", 0},
        Case{"anything after the bracket ignored", "[" + obj + "]garbage{", 1},
        Case{"commas between elements optional", "[" + obj + obj + "," + obj + "]", 3},
        Case{"comma before the closing bracket", "[" + obj + ",]", 1},
        Case{"commas between members optional", R"([{"name":"a" "path":"/a" "size":3}])", 1},
        Case{"all nine keys", R"([{"name":"a","path":"/a","extension":"","size":1,"createdUnix":-2,)"
                              R"("modifiedUnix":3,"changedUnix":4,"isDirectory":false,"category":3}])", 1},
        Case{"a tenth key rejects all", "[" + obj + R"({"name":"b","owner":"me"}])", 0},
        Case{"keys compare with case", R"([{"Name":"a"}])", 0},
        Case{"a fraction rejects all", "[" + obj + R"({"size":1.5}])", 0},
        Case{"an exponent rejects all", R"([{"size":1e3}])", 0},
        Case{"a plus sign rejects all", R"([{"createdUnix":+1}])", 0},
        Case{"a sign on an unsigned number", R"([{"size":-1}])", 0},
        Case{"no digits", R"([{"size":"1"}])", 0},
        Case{"comma then blank then brace", R"([{"name":"a", }])", 0},
        Case{"comma then brace", R"([{"name":"a",}])", 1},
        Case{"true with blanks before", R"([{"isDirectory": 	true}])", 1},
        Case{"bad literal", R"([{"isDirectory":yes}])", 0},
        Case{"element not an object", R"([1])", 0},
        Case{"bad escape", R"([{"name":"a\xb"}])", 0},
        Case{"short unicode escape", R"([{"name":"\u00e"}])", 0},
        Case{"non-hex unicode escape", R"([{"name":"\u00g9"}])", 0},
        Case{"escape at the end", "[{\"name\":\"\\", 0},
        Case{"truncated in a string", R"([{"name":"ab)", 0},
        Case{"truncated after a key", R"([{"name")", 0},
        Case{"truncated after a colon", R"([{"name":)", 0},
        Case{"truncated in an object", R"([{"name":"a")", 0},
        Case{"truncated in a number", R"([{"size":12)", 0},
        Case{"missing colon", R"([{"name" "a"}])", 0}),
    [](const testing::TestParamInfo<Case>& info) {
        // GoogleTest needs unique names made of letters, digits and underscores, so "bad escape"
        // becomes "bad_escape". Two descriptions that differ only in punctuation would collide.
        std::string name;
        // The cast matters because isalnum is undefined for negative char values other than EOF.
        for (const char* p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(SearchJson, ReadsEveryFieldAndKeepsTheLastOfARepeatedKey) {
    // The numbers sit on the limits of their types: the size is 2^64 - 1, and createdUnix is
    // -2^63, whose magnitude does not fit a positive int64_t.
    const auto hits = parseSearchResults(
        R"([{"name":"old","name":"b.JPG","path":"/p/b.JPG","extension":"jpg","size":18446744073709551615,)"
        R"("createdUnix":-9223372036854775808,"modifiedUnix":1700000000,"changedUnix":-1,)"
        R"("isDirectory":true,"category":6}])");
    // This must be an ASSERT, since a rejected answer leaves the vector empty and hits[0] would be
    // out of bounds.
    ASSERT_EQ(hits.size(), 1u);
    const JsonHit& h = hits[0];
    EXPECT_EQ(h.name, u"b.JPG");
    EXPECT_EQ(h.path, u"/p/b.JPG");
    EXPECT_EQ(h.extension, u"jpg");
    EXPECT_EQ(h.size, UINT64_MAX);
    EXPECT_EQ(h.createdUnix, INT64_MIN);
    EXPECT_EQ(h.modifiedUnix, 1700000000);
    EXPECT_EQ(h.changedUnix, -1);
    EXPECT_TRUE(h.isDirectory);
    EXPECT_EQ(h.category, 6u);
}

TEST(SearchJson, MissingMembersKeepTheirDefaults) {
    const auto hits = parseSearchResults(R"([{}])");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_TRUE(hits[0].name.empty());
    EXPECT_EQ(hits[0].size, 0u);
    EXPECT_FALSE(hits[0].isDirectory);
}

TEST(SearchJson, NumbersWrapWithoutAnOverflowCheck) {
    // The size is 2^64, which wraps to 0, and the category is 2^32 + 1, which wraps to 1.
    const auto hits = parseSearchResults(R"([{"size":18446744073709551616,"category":4294967297}])");
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].size, 0u);
    EXPECT_EQ(hits[0].category, 1u);
}

TEST(SearchJson, DecodesEscapesAndUtf8) {
    // Doubled backslashes leave the escape for the reader to decode, while single ones such as
    // \xc3 put raw bytes in the input.
    const auto hits = parseSearchResults(
        "[{\"name\":\"caf\\u00e9 \\u00C9\",\"path\":\"\\\"\\/\\\\\\b\\f\\n\\r\\t\"},"
        "{\"name\":\"\\ud83d\\ude00 \xf0\x9f\x98\x80 \xc3\xa9\"},"
        "{\"name\":\"lone \\udc80 bad \xff\xc3 end\"}]");
    ASSERT_EQ(hits.size(), 3u);
    EXPECT_EQ(hits[0].name, u"café É");
    EXPECT_EQ(hits[0].path, u"\"/\\\b\f\n\r\t");
    // Two escapes give a surrogate pair, the same units as the raw UTF-8.
    EXPECT_EQ(hits[1].name, u"\U0001F600 \U0001F600 é");
    // A lone escaped surrogate is kept as one unit; ill-formed bytes become U+FFFD.
    EXPECT_EQ(hits[2].name, std::u16string(u"lone ") + char16_t(0xDC80) + u" bad \uFFFD\uFFFD end");
}

TEST(SearchJson, DeepNestingAndLongInputAreRejectedWithoutRecursion) {
    // Nested arrays and objects are not part of the grammar: rejected at once.
    EXPECT_TRUE(parseSearchResults(std::string(100000, '[')).empty());
    // The second brace stands where a key or a closing brace is expected.
    EXPECT_TRUE(parseSearchResults("[" + std::string(100000, '{')).empty());
    std::string many = "[";
    for (int i = 0; i < 2000; ++i) many += obj + ",";
    // The text ends after a comma, and all 2000 elements still count.
    EXPECT_EQ(parseSearchResults(many).size(), 2000u);  // and no closing bracket
    // A number must start with a digit, so this last element discards the 2000 good ones before
    // it.
    many += "{\"size\":.5}]";
    EXPECT_TRUE(parseSearchResults(many).empty());
}

}  // namespace
}  // namespace sorvanta::app
