#include "engine/features/search/name_matching.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "engine/core/entry_table.h"
#include "engine/core/path_names.h"
#include "engine/core/text_conversion.h"

namespace sorvanta {
namespace {

// The defining wildcard matcher, one star at a time: what wildcardMatch must
// answer for every text and pattern, however it gets there.
bool referenceWildcard(std::u16string_view text, std::u16string_view pattern) {
    size_t t = 0, p = 0, star = std::u16string_view::npos, starText = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == u'?') {
            ++t, ++p;
        } else if (p < pattern.size() && lowerAsciiUnit(pattern[p]) == lowerAsciiUnit(text[t])) {
            ++t, ++p;
        } else if (p < pattern.size() && pattern[p] == u'*') {
            star = p++;
            starText = t;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == u'*') ++p;
    return p == pattern.size();
}

// The whole Levenshtein table, A to Z folded.
int referenceDistance(std::u16string_view a, std::u16string_view b) {
    std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) d[i][0] = static_cast<int>(i);
    for (size_t j = 0; j <= b.size(); ++j) d[0][j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const int cost = lowerAsciiUnit(a[i - 1]) == lowerAsciiUnit(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
        }
    }
    return d[a.size()][b.size()];
}

// The fuzzy score as defined: every candidate measured on its own, in order.
int referenceFuzzy(std::u16string_view pattern, std::u16string_view path) {
    const std::u16string word = lowerAscii(pattern);
    const size_t n = word.size();
    const int k = n <= 4 ? 1 : n <= 8 ? 2 : n <= 14 ? 3 : 4;
    const std::u16string name(nameOf(path));
    int best = k + 1;
    bool inName = false;
    auto consider = [&](std::u16string_view candidate, bool candidateInName) {
        const int d = std::min(referenceDistance(candidate, word), k + 1);
        if (d < best) best = d, inName = candidateInName;
    };
    if (!name.empty()) consider(name, true);
    for (auto token : splitTokens(name)) consider(token, true);
    for (auto token : splitTokens(path)) consider(token, false);
    if (word.find_first_of(u"\\/") != std::u16string::npos && !path.empty()) consider(path, false);
    if (best > k) return -1;
    return 420 - 110 * best + (inName ? 140 : 0);
}

std::u16string randomText(std::mt19937& random, std::u16string_view alphabet, size_t maxLength) {
    std::u16string out(random() % (maxLength + 1), u' ');
    for (auto& c : out) c = alphabet[random() % alphabet.size()];
    return out;
}

int score(const std::u16string& query, const std::u16string& path, bool isDirectory = false) {
    const ParsedQuery q = parseQuery(query);
    std::unique_ptr<RegexMatcher> regex;
    if (q.hasRegex) regex = RegexMatcher::compile(q.regexSource);
    const EntryMatcher matcher(q, regex.get());
    // Narrow and wide storage of the same path must agree.
    const int wide = matcher.matchScore(path, isDirectory);
    bool narrowable = true;
    for (char16_t c : path) narrowable = narrowable && c <= 0xFF;
    if (narrowable) {
        std::vector<uint8_t> bytes(path.begin(), path.end());
        EXPECT_EQ(matcher.matchScore(bytes.data(), bytes.size(), isDirectory), wide);
    }
    // And so must the path as an index keeps it, in its folder and name.
    const size_t nameStart = matcher.lastNameStart();
    EntryTable table;
    table.append(1, 0, path, u"", isDirectory, 3);
    PathComposer composer;
    EXPECT_EQ(matcher.matchScore(table, 0, composer, isDirectory), wide) << toUtf8(query);
    if (matcher.scores() && wide >= 0) {
        EXPECT_EQ(matcher.lastNameStart(), nameStart);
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
    EXPECT_EQ(namePart(u"foo bar", u"foo bar.txt"),
              (820 + 180 + 80 + 60) + (360 + 110 + 55 + 40) + (360 + 55 + 40));
    EXPECT_EQ(namePart(u"foo bar", u"foo.txt"), -1);
    // Words are judged at their first occurrence: "foo" at 1 follows no separator.
    EXPECT_EQ(namePart(u"foo", u"xfoo foo"), 820 + 360 + 40 + 60);
    // A word typed twice counts twice, judged at its first occurrence both
    // times; the phrase "foo foo" at 1 ends the text.
    EXPECT_EQ(namePart(u"foo foo", u"xfoo foo"), (820 + 100 + 60) + 2 * (360 + 40));
    EXPECT_EQ(namePart(u"foo foo", u"foo.txt"), 2 * (360 + 110 + 55 + 40));
    EXPECT_EQ(namePart(u"foo bar foo", u"foo bar foo"),
              (820 + 180 + 100 + 80 + 60 + 420) + 2 * (360 + 110 + 55 + 40) + (360 + 55 + 40));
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
    EXPECT_EQ(score(u"a", u"/" + longName + u"a"), score(u"a", u"/" + longName));
    const std::u16string longPath = u"/" + std::u16string(3000, u'd') + u"/x";
    EXPECT_EQ(score(u"x", longPath), 2290 - 0 - 120);
    // path: query, no name part: +30.
    EXPECT_EQ(score(u"path:docs", u"/Docs/x.txt"), 520 + 40 + 30 + (180 + 25 + 20) + 30);
    EXPECT_EQ(score(u"path:docs", u"/a/b.txt"), -1);
    EXPECT_EQ(score(u"", u"/anything"), 0);
}

// Paths whose stored parts do not split where the name starts, or split
// into parts of different widths, score as the whole path does.
TEST(NameMatching, EveryWayAPathIsKeptScoresAlike) {
    const std::u16string overlong = u"/x/" + std::u16string(70000, u'n') + u"report";
    const std::vector<std::u16string> paths = {overlong,           u"report",         u"/",           u"/docs/",
                                               u"/d\u65e5/report", u"/d/r\u65e5port", u"/docs/report"};
    for (const std::u16string query : {u"report", u"rep port", u"path:docs", u"regex:port$", u"fuzzy:reprt", u"n"}) {
        for (const std::u16string& path : paths) {
            SCOPED_TRACE(toUtf8(path.substr(0, 20)));
            score(query, path);
            score(query, path, true);
        }
    }
}

// Narrow names are searched sixteen units at a time: every place a match
// can start, near either end of names of every length, with the letters
// whose upper case lies outside one byte, must give what wide text does.
TEST(NameMatching, NarrowAndWideNamesFindTheSameMatches) {
    std::mt19937 random(11);
    const std::u16string alphabet = u"pPyYtx.\u00b5\u00ff\u00e0\u00c0\u00df";
    for (int round = 0; round < 3000; ++round) {
        const std::u16string name = randomText(random, alphabet, 40);
        std::u16string query = randomText(random, alphabet, 3);
        if (query.empty() || query[0] == u'.') query.insert(0, u"p");
        if (round % 3 == 0) query += u" " + randomText(random, alphabet, 2);
        SCOPED_TRACE(toUtf8(query) + " in " + toUtf8(name));
        score(query, u"/d/" + name);
    }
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
        // A '*' of the pattern first matches a literal '*' of the text (and
        // is then no star to fall back on), so runs of stars are not one
        // star where the text holds stars.
        {u"*ab", u"*b", false},       {u"*ab", u"**b", true},      {u"**a", u"*", false},
        {u"**a", u"**", false},       {u"**a", u"***", true},      {u"*", u"***", true},
        {u"a*b*c", u"a*c", false},    {u"a*b*c", u"a**c", true},
        {u"xaxb", u"*a*b", true},      {u"xaxc", u"*a*b", false},   {u"ab", u"a*?*b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(wildcardMatch(c.text, c.pattern), c.match) << std::string(c.pattern.begin(), c.pattern.end());
    }
    // Random texts and patterns, stars in both: same answers as the defining matcher.
    std::mt19937 random(7);
    for (int i = 0; i < 200000; ++i) {
        const std::u16string text = randomText(random, u"aAb*", 9), pattern = randomText(random, u"ab*?B", 7);
        ASSERT_EQ(wildcardMatch(text, pattern), referenceWildcard(text, pattern))
            << std::string(text.begin(), text.end()) << " / " << std::string(pattern.begin(), pattern.end());
    }
    // No '/': the whole text is the name (13 units, penalty 1).
    EXPECT_EQ(score(u"C:\\DOCS*", u"c:\\docs\\x.txt"), 520 + 30 - 1 - 0);
}

TEST(NameMatching, EditDistanceAgreesWithTheWholeTable) {
    std::mt19937 random(11);
    // Short words take the bit-parallel way, words over 64 units the table;
    // units above 0xFF and capitals included.
    for (const size_t maxLength : {8, 70, 80}) {
        for (int i = 0; i < 3000; ++i) {
            const std::u16string a = randomText(random, u"abcAB\u00e9\u0416 ", maxLength);
            const std::u16string b = randomText(random, u"abcab\u00e9\u0416 ", maxLength);
            const int k = static_cast<int>(random() % 6);
            ASSERT_EQ(boundedEditDistance(a, b, k), std::min(referenceDistance(a, b), k + 1)) << i;
        }
    }
}

TEST(NameMatching, FuzzyScoresAgreeWithEveryCandidateMeasuredAlone) {
    // In index order, so that folders shared with the entry before are
    // taken over and others are not: deeper, back up, another tree, paths
    // stored wide, names with backslashes, a path without a folder.
    const std::u16string paths[] = {
        u"/srv/reprot/a.txt",         u"/srv/reprot/b/c.txt",      u"/srv/reprot/b/report",
        u"/srv/reprot/z.txt",         u"/srv/other/x-report.pdf",  u"/srv/other/x\\reprt.pdf",
        u"/srv/oth\u0416er/rep.txt",  u"/srv/oth\u0416er/q.txt",   u"/srv/reprot",
        u"/srv/reprot/",              u"report",                   u"/a/b/c/d/e/f/raport.doc",
        u"/a/b/c/d/x/y",              u"/a/b/c/d/e/f/g",           u"/REPORT/x",
        u"/srv/other/x.pdf",          u"/",                        u"",
    };
    for (const char16_t* pattern : {u"reprot", u"rep", u"Report", u"abcdefghijklmnop", u"srv/reprot", u"\u0416"}) {
        const EntryMatcher matcher(parseQuery(std::u16string(u"fuzzy:") + pattern), nullptr);
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& path : paths) {
                const int expected = referenceFuzzy(pattern, path);
                EXPECT_EQ(matcher.fuzzyScore(nameOf(path), path), expected)
                    << std::string(path.begin(), path.end()) << " " << pass;
            }
        }
    }
}

TEST(NameMatching, FuzzyDistancesAndScores) {
    EXPECT_EQ(boundedEditDistance(u"report", u"reprot", 2), 2);
    EXPECT_EQ(boundedEditDistance(u"abc", u"abc", 0), 0);
    EXPECT_EQ(boundedEditDistance(u"", u"abc", 2), 3);
    EXPECT_EQ(boundedEditDistance(u"", u"ab", 2), 2);
    EXPECT_EQ(boundedEditDistance(u"abcdef", u"a", 2), 3);
    EXPECT_EQ(boundedEditDistance(u"kitten", u"sitting", 3), 3);
    EXPECT_EQ(boundedEditDistance(u"kitten", u"sitting", 2), 3);

    const EntryMatcher six(parseQuery(u"fuzzy:reprot"), nullptr);
    EXPECT_EQ(six.fuzzyScore(u"report.pdf", u"/x/report.pdf"), 420 - 220 + 140);
    // 15 units: bound 4; distance 4 only in the path gives -20, in the name 120.
    const EntryMatcher fifteen(parseQuery(u"fuzzy:abcdefghijklmno"), nullptr);
    EXPECT_EQ(fifteen.fuzzyScore(u"zzz", u"/abcdefghijkWXYZ/zzz"), -20);
    EXPECT_EQ(fifteen.fuzzyScore(u"abcdefghijkWXYZ", u"/d/abcdefghijkWXYZ"), 120);
    EXPECT_EQ(score(u"fuzzy:abcdefghijklmno", u"/abcdefghijkWXYZ/zzz"), -1);
    EXPECT_EQ(splitTokens(u"a-b  c_d(e)").size(), 5u);
}

TEST(NameMatching, RegexInNameThenPath) {
    EXPECT_EQ(score(u"regex:^rep", u"/docs/Report.txt"), 480 - 1);  // name length 10: penalty 1
    EXPECT_EQ(score(u"regex:docs/r", u"/docs/report.txt"), 280 - 1);
    EXPECT_EQ(score(u"regex:zzz", u"/docs/report.txt"), -1);
    EXPECT_EQ(score(u"regex:\\u0041", u"/a"), 480);
    EXPECT_EQ(RegexMatcher::compile(u"("), nullptr);
}

TEST(NameMatching, ExtensionFilterWithFolderKeywords) {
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
