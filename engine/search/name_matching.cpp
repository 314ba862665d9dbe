/*
 * Rates one index entry at a time against a query that the EntryMatcher constructor has folded
 * once into ready-to-compare patterns. matchScore enters the score template, which cuts the name
 * off the path and hands the pieces to partScore, regexFound and fuzzy; a negative part ends the
 * entry there. Plain words are compared through the upper-case table, while wildcards and fuzzy
 * text fold A to Z only. Scratch memory is reused between entries, per thread for the fuzzy code
 * and per matcher for the regular expression.
 */
#include "engine/search/name_matching.h"

#include <algorithm>
#include <array>

#include "platform/case_mapping.h"

namespace sorvanta {

namespace {

const char16_t* upperTable() {
    static const char16_t* const table = platform::upperCaseTable();
    return table;
}

// Maps unit by unit, so the length stays the same. partScore relies on this when it takes the size
// of an upper-cased pattern as the length of the hit.
std::u16string upperAll(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = upperCase(c);
    return out;
}

// The search's innermost loop: one table lookup and one compare per unit of
// the name. It runs straight on the stored units, narrow or wide, so a scan
// of the index costs no conversion (see bench/search_bench).
template <typename Unit>
int findUpper(const Unit* text, size_t n, const char16_t* needle, size_t m) {
    if (m == 0) return 0;
    if (m > n) return -1;
    const char16_t* table = upperTable();
    const char16_t first = needle[0];
    // Cannot wrap around, as m > n has already returned. With n = 10 and m = 4 the last start is
    // 6, which keeps text[i + k] below n.
    const size_t last = n - m;
    for (size_t i = 0; i <= last; ++i) {
        if (table[text[i]] != first) continue;
        size_t k = 1;
        while (k < m && table[text[i + k]] == needle[k]) ++k;
        if (k == m) return static_cast<int>(i);
    }
    return -1;
}

// On a mismatch the loop goes back to the latest star instead of recursing. For the text abcac and
// the pattern a*c, the star first stands for b and the c at 2 matches, but text is left over, so
// the star is widened until the c at 4 ends both.
template <typename Unit>
bool wildcardMatchT(const Unit* text, size_t n, std::u16string_view pattern) {
    size_t t = 0, p = 0;
    size_t star = std::u16string_view::npos, starText = 0;
    const size_t m = pattern.size();
    while (t < n) {
        if (p < m && pattern[p] == u'?') {
            ++t;
            ++p;
        } else if (p < m && lowerAsciiUnit(pattern[p]) == lowerAsciiUnit(static_cast<char16_t>(text[t]))) {
            ++t;
            ++p;
        } else if (p < m && pattern[p] == u'*') {
            star = p++;
            starText = t;
        } else if (star != std::u16string_view::npos) {
            p = star + 1;
            t = ++starText;
        } else {
            return false;
        }
    }
    while (p < m && pattern[p] == u'*') ++p;
    return p == m;
}

// The ends of the text count as separators, so a hit at 0 earns atStart and afterSeparator
// together. The phrase "report" in the name "report.txt" gets 180 + 80 + 60 = 320, the 60 for the
// dot after it.
template <typename Unit>
int occurrenceBonus(const Unit* text, size_t n, size_t pos, size_t length, int atStart, int atEnd, int afterSeparator,
                    int beforeSeparator) {
    const size_t end = pos + length;
    int sum = 0;
    if (pos == 0) sum += atStart;
    if (end == n) sum += atEnd;
    if (pos == 0 || isSeparator(static_cast<char16_t>(text[pos - 1]))) sum += afterSeparator;
    if (end >= n || isSeparator(static_cast<char16_t>(text[end]))) sum += beforeSeparator;
    return sum;
}

// Adds a score per word and, if the pattern also occurs in one piece, the phrase score. The
// pattern "report" on the name "report" gives 360 + 270 for the word, 820 + 420 for the phrase and
// 420 for the whole text, 2290 in all. Only the first occurrence of a word is rated.
template <typename Unit>
int partScore(const Unit* text, size_t n, const EntryMatcher::Pattern& p, const PartBonuses& b) {
    if (p.wildcards) return wildcardMatchT(text, n, p.lower) ? b.base : -1;
    // Every word must occur, so missing words reject the entry before
    // anything else is looked at; a single word is the whole pattern.
    const auto& words = p.wordsUpper;
    int wordSum = 0;
    int phrase = -1;
    const bool singleWord = words.size() == 1 && words[0] == p.upper;
    for (const auto& w : words) {
        const int pos = findUpper(text, n, w.data(), w.size());
        if (pos < 0) return -1;
        wordSum += b.word + occurrenceBonus(text, n, static_cast<size_t>(pos), w.size(), b.wordAtStart, b.wordAtEnd,
                                            b.wordAfterSeparator, b.wordBeforeSeparator);
        if (singleWord) phrase = pos;
    }
    if (!singleWord) phrase = findUpper(text, n, p.upper.data(), p.upper.size());
    // The words may stand apart or in another order: the pattern "b a" on the name "a b" misses as
    // a phrase, and its words alone give 520 + 565 = 1085.
    if (phrase < 0) return words.empty() ? -1 : wordSum;
    int sum = b.base + occurrenceBonus(text, n, static_cast<size_t>(phrase), p.upper.size(), b.atStart, b.atEnd,
                                       b.afterSeparator, b.beforeSeparator);
    if (n == p.typedLength) sum += b.wholeText;
    return sum + wordSum;
}

template <typename Unit>
size_t nameStart(const Unit* path, size_t n) {
    size_t i = n;
    while (i > 0 && path[i - 1] != '/' && path[i - 1] != '\\') --i;
    return i;
}

template <typename Unit>
void appendLowered(const Unit* text, size_t n, std::u16string& out) {
    out.clear();
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) out.push_back(lowerAsciiUnit(static_cast<char16_t>(text[i])));
}

EntryMatcher::Pattern preparePattern(const std::u16string& typed, const std::u16string& lower,
                                     const std::vector<std::u16string>& words, bool wildcards, bool active) {
    EntryMatcher::Pattern p;
    p.upper = upperAll(lower);
    p.lower = lower;
    for (const auto& w : words) p.wordsUpper.push_back(upperAll(w));
    p.typedLength = typed.size();
    p.wildcards = wildcards;
    p.active = active;
    return p;
}

}  // namespace

int findIgnoreCase(std::u16string_view text, std::u16string_view needle) {
    const std::u16string upper = upperAll(needle);
    return findUpper(text.data(), text.size(), upper.data(), upper.size());
}

bool wildcardMatch(std::u16string_view text, std::u16string_view pattern) {
    return wildcardMatchT(text.data(), text.size(), pattern);
}

// Works through the edit-distance table with one row per text unit, keeping two rows. "report"
// against "reprot" costs 2, as swapped neighbours count as two edits.
int boundedEditDistance(std::u16string_view text, std::u16string_view pattern, int k) {
    if (text == pattern) return 0;
    const auto n = static_cast<int>(text.size());
    const auto m = static_cast<int>(pattern.size());
    if (n == 0) return m > k ? k + 1 : m;
    if (m == 0) return n > k ? k + 1 : n;
    // One edit changes the length by at most one, so a wider gap cannot be closed within k.
    if (std::abs(n - m) > k) return k + 1;
    thread_local std::vector<int> previousRow, currentRow;
    previousRow.resize(m + 1);
    currentRow.resize(m + 1);
    for (int j = 0; j <= m; ++j) previousRow[j] = j;
    for (int i = 1; i <= n; ++i) {
        currentRow[0] = i;
        int rowMin = i;
        const char16_t a = lowerAsciiUnit(text[i - 1]);
        for (int j = 1; j <= m; ++j) {
            const int cost = a == lowerAsciiUnit(pattern[j - 1]) ? 0 : 1;
            currentRow[j] = std::min({previousRow[j] + 1, currentRow[j - 1] + 1, previousRow[j - 1] + cost});
            rowMin = std::min(rowMin, currentRow[j]);
        }
        // No later row can go below the minimum of this one, so the final distance is already
        // known to exceed k.
        if (rowMin > k) return k + 1;
        previousRow.swap(currentRow);
    }
    return previousRow[m];
}

std::vector<std::u16string_view> splitTokens(std::u16string_view text) {
    std::vector<std::u16string_view> tokens;
    size_t start = 0;
    for (size_t i = 0; i <= text.size(); ++i) {
        // The end of the text closes the last token just as a separator does. Tokens are views, so
        // the text must outlive them.
        if (i == text.size() || isSeparator(text[i]) || isQueryWhitespace(text[i])) {
            if (i > start) tokens.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return tokens;
}

bool holdsFolderKeyword(const std::set<std::u16string>& set) {
    return set.count(u"folder") || set.count(u"folders") || set.count(u"dir") || set.count(u"directory");
}

// The lookup is exact, and addExtensions stores lower-case text without leading dots, so the
// extension has to come in that form.
bool passesExtensionFilter(bool isDirectory, std::u16string_view extension, const std::set<std::u16string>& set) {
    if (set.empty()) return true;
    if (isDirectory) return holdsFolderKeyword(set);
    return !extension.empty() && set.count(std::u16string(extension)) > 0;
}

EntryMatcher::EntryMatcher(const ParsedQuery& query, const RegexMatcher* regex) : regex_(regex) {
    name_ = preparePattern(query.namePattern, query.namePatternLower, query.nameWords, query.nameHasWildcards,
                           query.hasName);
    path_ = preparePattern(query.pathPattern, query.pathPatternLower, query.pathWords, query.pathHasWildcards,
                           query.hasPath);
    hasFuzzy_ = query.hasFuzzy;
    fuzzyLower_ = query.fuzzyPatternLower;
    const size_t n = fuzzyLower_.size();
    fuzzyBound_ = n <= 4 ? 1 : n <= 8 ? 2 : n <= 14 ? 3 : 4;
    // splitTokens cuts at slashes, so no token can hold one; a pattern with a slash needs the
    // whole path as a candidate.
    fuzzyWholePath_ = fuzzyLower_.find_first_of(u"\\/") != std::u16string::npos;
    scores_ = !query.pathPatternLower.empty() || query.hasName || query.hasRegex || query.hasFuzzy;
    if (!query.hasRegex) regex_ = nullptr;
}

template <typename Unit>
bool EntryMatcher::regexFound(const Unit* text, size_t length) const {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        return regex_->search(reinterpret_cast<const char16_t*>(text), length);
    } else {
        // The expression is run on UTF-16, so bytes are widened first. This writes to the matcher
        // inside a const method, which rules out sharing it between threads.
        wideScratch_.assign(text, text + length);
        return regex_->search(wideScratch_.data(), wideScratch_.size());
    }
}

template <typename Unit>
int EntryMatcher::fuzzy(const Unit* name, size_t nameLength, const Unit* path, size_t pathLength) const {
    thread_local std::u16string nameLower, pathLower;
    appendLowered(name, nameLength, nameLower);
    appendLowered(path, pathLength, pathLower);
    const int k = fuzzyBound_;
    int best = k + 1;
    bool inName = false;
    auto consider = [&](std::u16string_view candidate, bool candidateInName) {
        const int d = boundedEditDistance(candidate, fuzzyLower_, k);
        if (d < best) {
            best = d;
            inName = candidateInName;
        }
    };
    // The name goes first, and only a strictly smaller distance replaces the best. The path yields
    // the name's tokens again, and an equal hit there must not cost the 140 for the name.
    if (!nameLower.empty()) consider(nameLower, true);
    for (auto token : splitTokens(nameLower)) consider(token, true);
    for (auto token : splitTokens(pathLower)) consider(token, false);
    if (fuzzyWholePath_ && !pathLower.empty()) consider(pathLower, false);
    if (best > k) return -1;
    return 420 - 110 * best + (inName ? 140 : 0);
}

template <typename Unit>
int EntryMatcher::score(const Unit* path, size_t length, bool isDirectory) const {
    // Zero lets the entry through; only a negative score rejects it.
    if (!scores_) return 0;
    const size_t start = nameStart(path, length);
    const Unit* name = path + start;
    const size_t nameLength = length - start;
    int total = 0;
    if (name_.active) {
        const int part = partScore(name, nameLength, name_, kNameBonuses);
        if (part < 0) return -1;
        total = part;
    }
    if (path_.active) {
        const int part = partScore(path, length, path_, kPathBonuses);
        if (part < 0) return -1;
        total += part;
        if (!name_.active) total += kPathOnlyBonus;
    }
    if (regex_ != nullptr) {
        if (regexFound(name, nameLength)) {
            total += kRegexInNameBonus;
        } else if (regexFound(path, length)) {
            total += kRegexInPathBonus;
        } else {
            return -1;
        }
    }
    if (hasFuzzy_) {
        const int f = fuzzy(name, nameLength, path, length);
        if (f < 0) return -1;
        total += f;
    }
    // With these caps and the folder penalty at most 40 + 120 + 15 = 175 is taken off. A name of
    // 20 units in a path of 60 loses 2 for each.
    total -= static_cast<int>(std::min<size_t>(nameLength / 8, 40));
    total -= static_cast<int>(std::min<size_t>(length / 24, 120));
    if (isDirectory) total -= kFolderPenalty;
    return total;
}

// The score template is defined only in this source file, so these two overloads are what
// instantiate it for the two stored widths.
int EntryMatcher::matchScore(const uint8_t* path, size_t length, bool isDirectory) const {
    return score(path, length, isDirectory);
}

int EntryMatcher::matchScore(const char16_t* path, size_t length, bool isDirectory) const {
    return score(path, length, isDirectory);
}

// Does not ask name_.active: without a name pattern the empty phrase is found at 0 and still earns
// the base.
int EntryMatcher::namePartScore(std::u16string_view name) const {
    return partScore(name.data(), name.size(), name_, kNameBonuses);
}

int EntryMatcher::fuzzyScore(std::u16string_view name, std::u16string_view path) const {
    if (!hasFuzzy_) return 0;
    return fuzzy(name.data(), name.size(), path.data(), path.size());
}

}  // namespace sorvanta
