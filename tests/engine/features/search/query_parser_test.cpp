/*
 * Runs parseQuery on literal query strings and compares the fields of the result, with no index or
 * stored state behind it. One table covers the text that ends up in the name or path pattern,
 * where a row lists the patterns, their words and the wildcard flags it expects. Separate checks
 * cover the prefixes that fill fields of their own, and the blank query that fills none.
 */
#include "engine/features/search/query_parser.h"

#include <gtest/gtest.h>

namespace sorvanta {
namespace {

using Words = std::vector<std::u16string>;
using Extensions = std::set<std::u16string>;

// The words as text, each as often as it was typed.
Words wordsOf(const std::u16string& pattern, const std::vector<PatternWord>& words) {
    // The words are read out of the pattern passed in, so it must be the one they were parsed
    // from. A word with count 2 comes out twice in a row.
    Words out;
    for (const PatternWord& w : words) out.insert(out.end(), w.count, std::u16string(w.in(pattern)));
    return out;
}

// Each row: the query and what the parsed form must hold.
struct ParseCase {
    std::u16string query;
    std::u16string name, path;
    Words nameWords, pathWords;
    // The defaults let a row without wildcards leave both flags out.
    bool nameWild = false, pathWild = false;
};

TEST(QueryParser, PlainTextGoesToTheNameOrPathPattern) {
    // Plain text holding a backslash, slash or colon is expected in the path pattern, other text
    // in the name pattern. Once a name: value is set, leftover text becomes the path, as in
    // "name:foo bar"; after path:foo, the leftover "bar" is dropped. A prefix without a value
    // stays as plain text.
    const ParseCase cases[] = {
        {u"", u"", u"", {}, {}},
        {u" \t\r\n ", u"", u"", {}, {}},
        {u"foo bar", u"foo bar", u"", {u"foo", u"bar"}, {}},
        {u"  Foo   BAR  ", u"Foo BAR", u"", {u"foo", u"bar"}, {}},
        {u"docs\\report", u"", u"docs\\report", {}, {u"docs\\report"}},
        {u"a/b", u"", u"a/b", {}, {u"a/b"}},
        {u"c:", u"", u"c:", {}, {u"c:"}},
        {u"name:foo bar", u"foo", u"bar", {u"foo"}, {u"bar"}},
        {u"path:foo bar", u"", u"foo", {}, {u"foo"}},
        {u"path:foo name:bar baz", u"bar", u"foo", {u"bar"}, {u"foo"}},
        {u"xname:foo", u"", u"xname:foo", {}, {u"xname:foo"}},
        {u"NAME:Foo", u"Foo", u"", {u"foo"}, {}},
        {u"name:  spaced", u"spaced", u"", {u"spaced"}, {}},
        {u"name:\"my file\" x", u"my file", u"x", {u"my", u"file"}, {u"x"}},
        {u"name:\"my file", u"my file", u"", {u"my", u"file"}, {}},
        {u"name:", u"", u"name:", {}, {u"name:"}},
        {u"name:\"\"", u"", u"name:\"\"", {}, {u"name:\"\""}},
        {u"name:a name:b", u"b", u"", {u"b"}, {}},
        {u"*.txt", u"*.txt", u"", {}, {}, true},
        {u"C:\\DOCS*", u"", u"C:\\DOCS*", {}, {}, false, true},
        {u"\u00c4\u00d6", u"\u00c4\u00d6", u"", {u"\u00c4\u00d6"}, {}},
        {u"size:>5", u"", u"size:>5", {}, {u"size:>5"}},
        {u"a\"b", u"a\"b", u"", {u"a\"b"}, {}},
    };
    for (const auto& c : cases) {
        const ParsedQuery q = parseQuery(c.query);
        // Narrows each UTF-16 unit to one char, so non-ASCII queries look garbled in a failure
        // message; the comparisons don't use it.
        const std::string label(c.query.begin(), c.query.end());
        EXPECT_EQ(q.namePattern, c.name) << label;
        EXPECT_EQ(q.pathPattern, c.path) << label;
        EXPECT_EQ(wordsOf(q.namePatternLower, q.nameWords), c.nameWords) << label;
        EXPECT_EQ(wordsOf(q.pathPatternLower, q.pathWords), c.pathWords) << label;
        EXPECT_EQ(q.nameHasWildcards, c.nameWild) << label;
        EXPECT_EQ(q.pathHasWildcards, c.pathWild) << label;
        // A wildcard pattern such as "*.txt" has no words yet still counts as a name, so the flag
        // follows the pattern and not the word list.
        EXPECT_EQ(q.hasName, !c.name.empty()) << label;
        EXPECT_EQ(q.hasPath, !c.path.empty()) << label;
        EXPECT_EQ(q.namePatternLower, lowerAscii(c.name)) << label;
    }
}

TEST(QueryParser, ExtensionsContentRegexAndFuzzy) {
    EXPECT_EQ(parseQuery(u"ext:.JPG;png;;").extensionFilter, (Extensions{u"jpg", u"png"}));
    EXPECT_EQ(parseQuery(u"ext:folder").extensionFilter, (Extensions{u"folder"}));
    EXPECT_EQ(parseQuery(u"ext:jpg ext:png").extensionFilter, (Extensions{u"jpg", u"png"}));
    EXPECT_EQ(parseQuery(u"ext:\"jpg; png\"").extensionFilter, (Extensions{u"jpg", u"png"}));
    // Without quotes the space ends the ext: value, so "png" falls through to the name pattern.
    const ParsedQuery split = parseQuery(u"ext:jpg; png");
    EXPECT_EQ(split.extensionFilter, (Extensions{u"jpg"}));
    EXPECT_EQ(split.namePattern, u"png");
    EXPECT_EQ(parseQuery(u"ext:a,b").extensionFilter, (Extensions{u"a,b"}));

    const ParsedQuery content = parseQuery(u"content:Hello");
    EXPECT_EQ(content.contentNeedle, u"hello");
    EXPECT_EQ(content.contentEncoding, 1);
    EXPECT_TRUE(content.hasContent);
    EXPECT_FALSE(content.hasName);
    // The later prefix replaces both the text and the encoding: 5 from utf16be gives way to 1.
    const ParsedQuery last = parseQuery(u"utf16becontent:x content:y");
    EXPECT_EQ(last.contentNeedle, u"y");
    EXPECT_EQ(last.contentEncoding, 1);
    EXPECT_EQ(parseQuery(u"UTF16BECONTENT:x").contentEncoding, 5);
    EXPECT_EQ(parseQuery(u"ansicontent:x").contentEncoding, 2);

    const ParsedQuery regex = parseQuery(u"regex:^a.*b$");
    EXPECT_EQ(regex.regexSource, u"^a.*b$");
    EXPECT_TRUE(regex.hasRegex);
    EXPECT_FALSE(regex.hasName);
    EXPECT_EQ(parseQuery(u"re:X").regexSource, u"X");
    // With no expression after it, the prefix is ordinary text, and its colon sends it to the path
    // pattern.
    const ParsedQuery bareRegex = parseQuery(u"regex:");
    EXPECT_FALSE(bareRegex.hasRegex);
    EXPECT_EQ(bareRegex.pathPattern, u"regex:");

    const ParsedQuery fuzzy = parseQuery(u"fuzzy:Reprot");
    EXPECT_EQ(fuzzy.fuzzyPattern, u"Reprot");
    EXPECT_EQ(fuzzy.fuzzyPatternLower, u"reprot");
    EXPECT_TRUE(fuzzy.hasFuzzy);
}

TEST(QueryParser, EmptyQueryHasNothingSet) {
    const ParsedQuery q = parseQuery(u"   ");
    EXPECT_FALSE(q.hasName || q.hasPath || q.hasRegex || q.hasFuzzy || q.hasContent);
    EXPECT_TRUE(q.extensionFilter.empty());
    // 0 means no content prefix was given, as a plain content: already yields 1.
    EXPECT_EQ(q.contentEncoding, 0);
}

}  // namespace
}  // namespace sorvanta
