/*
 * Checks query scoring against numbers worked out by hand, so a change to a bonus or penalty shows
 * up as a changed sum. Two helpers carry most cases: one parses a query, compiles its regex if it
 * has one and returns the full score of a path; the other returns the score of a bare name, before
 * length penalties and path bonuses. In the full score -1 means no match, while 0 is a match, as
 * for the empty query. Wildcards, edit distance, fuzzy scores, token splitting and the extension
 * filter are also called directly, so a wrong total can be traced to its part.
 */
#include "engine/search/name_matching.h"

#include <gtest/gtest.h>

namespace sorvanta {
namespace {

int score(const std::u16string& query, const std::u16string& path, bool isDirectory = false) {
    const ParsedQuery q = parseQuery(query);
    std::unique_ptr<RegexMatcher> regex;
    if (q.hasRegex) regex = RegexMatcher::compile(q.regexSource);
    // The matcher gets only a raw pointer, so regex has to stay alive until the last score is
    // taken. It is null for queries without a regex.
    const EntryMatcher matcher(q, regex.get());
    // Narrow and wide storage of the same path must agree.
    const int wide = matcher.matchScore(path, isDirectory);
    // Only a path whose units all fit in one byte has a narrow form; the others are checked in
    // wide form alone.
    bool narrowable = true;
    for (char16_t c : path) narrowable = narrowable && c <= 0xFF;
    if (narrowable) {
        std::vector<uint8_t> bytes(path.begin(), path.end());
        EXPECT_EQ(matcher.matchScore(bytes.data(), bytes.size(), isDirectory), wide);
    }
    return wide;
}

int namePart(const std::u16string& query, const std::u16string& name) {
    const EntryMatcher matcher(parseQuery(query), nullptr);
    return matcher.namePartScore(name);
}

TEST(NameMatching, NamePartScores) {
    // Phrase 820+180+100+80+60+420, word 360+110+65+55+40.
    EXPECT_EQ(namePart(u"report", u"report"), 2290);
    EXPECT_EQ(namePart(u"REPORT", u"Report"), 2290);
    // Phrase missing: only the two words count.
    EXPECT_EQ(namePart(u"foo bar", u"bar foo.txt"), (360 + 55 + 40) + (360 + 110 + 55 + 40));
    // The name goes on after the phrase, so the 100 and 420 that an exact name earns are gone:
    // 1140 for the phrase, 565 for "foo" at the start, 455 for "bar", 2160 in all.
    EXPECT_EQ(namePart(u"foo bar", u"foo bar.txt"),
              (820 + 180 + 80 + 60) + (360 + 110 + 55 + 40) + (360 + 55 + 40));
    // One missing word fails the whole name, however well the other one fits.
    EXPECT_EQ(namePart(u"foo bar", u"foo.txt"), -1);
    // Words are judged at their first occurrence: "foo" at 1 follows no separator.
    EXPECT_EQ(namePart(u"foo", u"xfoo foo"), 820 + 360 + 40 + 60);
    // Non-ASCII capitals match their small letters in substring tests.
    EXPECT_GT(namePart(u"\u00c9t\u00c9", u"\u00e9t\u00e9.txt"), 0);
}

TEST(NameMatching, MatchScoreAddsPenaltiesAndPathBonus) {
    // 2290 for the name, minus name length 6/8=0 and path length 13/24=0.
    EXPECT_EQ(score(u"report", u"/docs/report"), 2290);
    EXPECT_EQ(score(u"report", u"/docs/report", true), 2290 - 15);
    const std::u16string longName(320, u'a');
    // 319/8 = 39 and 320/8 = 40: the name penalty stops at 40.
    EXPECT_EQ(score(u"a", u"/" + longName), score(u"a", u"/" + longName.substr(0, 319)) - 1);
    // 321/8 is 40 as well, and both paths lose 322/24 = 321/24 = 13, so the scores are equal.
    EXPECT_EQ(score(u"a", u"/" + longName + u"a"), score(u"a", u"/" + longName));
    // The path has 3003 units, and 3003/24 = 125 is cut to the cap of 120.
    const std::u16string longPath = u"/" + std::u16string(3000, u'd') + u"/x";
    EXPECT_EQ(score(u"x", longPath), 2290 - 0 - 120);
    // path: query, no name part: +30.
    EXPECT_EQ(score(u"path:docs", u"/Docs/x.txt"), 520 + 40 + 30 + (180 + 25 + 20) + 30);
    EXPECT_EQ(score(u"path:docs", u"/a/b.txt"), -1);
    EXPECT_EQ(score(u"", u"/anything"), 0);
}

TEST(NameMatching, Wildcards) {
    const struct {
        std::u16string text, pattern;
        bool match;
    } cases[] = {
        {u"a.TXT", u"*.txt", true},   {u".txt", u"*.txt", true},   {u"a.txt.bak", u"*.txt", false},
        {u"axb", u"a?b", true},       {u"ab", u"a?b", false},      {u"", u"*", true},
        {u"anything", u"*", true},    {u"a", u"**a", true},        {u"a*b", u"a*b", true},
        {u"\u00c9", u"\u00e9", false}, {u"abc", u"", false},       {u"", u"", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.match) << std::string(c.pattern.begin(), c.pattern.end());
    }
    EXPECT_EQ(score(u"C:\\DOCS*", u"c:\\docs\\x.txt"), 520 + 30 - 0 - 0);
}

TEST(NameMatching, FuzzyDistancesAndScores) {
    EXPECT_EQ(boundedEditDistance(u"report", u"reprot", 2), 2);
    EXPECT_EQ(boundedEditDistance(u"abc", u"abc", 0), 0);
    EXPECT_EQ(boundedEditDistance(u"", u"abc", 2), 3);
    EXPECT_EQ(boundedEditDistance(u"", u"ab", 2), 2);
    // The true distance is 5; anything over the bound comes back as bound + 1, here 3. Swapped
    // neighbours, as in "reprot", count as two edits.
    EXPECT_EQ(boundedEditDistance(u"abcdef", u"a", 2), 3);
    EXPECT_EQ(boundedEditDistance(u"kitten", u"sitting", 3), 3);
    EXPECT_EQ(boundedEditDistance(u"kitten", u"sitting", 2), 3);

    // Each edit costs 110 and a hit in the name adds 140, so two edits give 340 and four give 120,
    // or -20 when only the path is near.
    const EntryMatcher six(parseQuery(u"fuzzy:reprot"), nullptr);
    EXPECT_EQ(six.fuzzyScore(u"report.pdf", u"/x/report.pdf"), 420 - 220 + 140);
    // 15 units: bound 4; distance 4 only in the path gives -20, in the name 120.
    const EntryMatcher fifteen(parseQuery(u"fuzzy:abcdefghijklmno"), nullptr);
    EXPECT_EQ(fifteen.fuzzyScore(u"zzz", u"/abcdefghijkWXYZ/zzz"), -20);
    EXPECT_EQ(fifteen.fuzzyScore(u"abcdefghijkWXYZ", u"/d/abcdefghijkWXYZ"), 120);
    // The full score turns the -20 from above into -1, so a negative fuzzy score is no match.
    EXPECT_EQ(score(u"fuzzy:abcdefghijklmno", u"/abcdefghijkWXYZ/zzz"), -1);
    EXPECT_EQ(splitTokens(u"a-b  c_d(e)").size(), 5u);
}

TEST(NameMatching, RegexInNameThenPath) {
    EXPECT_EQ(score(u"regex:^rep", u"/docs/Report.txt"), 480 - 1);  // name length 10: penalty 1
    // The pattern holds a slash, so it can match only in the path, which earns 280 instead of 480.
    EXPECT_EQ(score(u"regex:docs/r", u"/docs/report.txt"), 280 - 1);
    EXPECT_EQ(score(u"regex:zzz", u"/docs/report.txt"), -1);
    EXPECT_EQ(score(u"regex:\\u0041", u"/a"), 480);
    EXPECT_EQ(RegexMatcher::compile(u"("), nullptr);
}

TEST(NameMatching, ExtensionFilterWithFolderKeywords) {
    // The keyword "folder" lets directories through, yet a file with that very extension passes
    // too. A directory is never matched by its extension, and an empty set filters nothing out.
    const std::set<std::u16string> folders{u"folder"}, text{u"txt"}, none;
    EXPECT_TRUE(passesExtensionFilter(true, u"", folders));
    EXPECT_FALSE(passesExtensionFilter(false, u"txt", folders));
    EXPECT_TRUE(passesExtensionFilter(false, u"folder", folders));
    EXPECT_FALSE(passesExtensionFilter(true, u"txt", text));
    EXPECT_TRUE(passesExtensionFilter(false, u"txt", text));
    EXPECT_FALSE(passesExtensionFilter(false, u"", text));
    EXPECT_TRUE(passesExtensionFilter(false, u"", none));
}

}  // namespace
}  // namespace sorvanta
