#include "engine/features/search/name_matching.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/core/path_names.h"
#include "platform/case_mapping.h"

namespace sorvanta {

namespace {

const char16_t* upperTable() {
    static const char16_t* const table = platform::upperCaseTable();
    return table;
}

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
    const size_t last = n - m;
    for (size_t i = 0; i <= last; ++i) {
        if (table[text[i]] != first) continue;
        size_t k = 1;
        while (k < m && table[text[i + k]] == needle[k]) ++k;
        if (k == m) return static_cast<int>(i);
    }
    return -1;
}

// The narrow units (0 to 0xFF) whose upper case is `upper`: none, or one
// or two (a letter in both cases), or more (then `count` is 3).
struct NarrowUnits {
    uint8_t count = 0;
    uint8_t units[2] = {};
};

const NarrowUnits& narrowUnitsOf(char16_t upper) {
    static const std::vector<NarrowUnits> byUpper = [] {
        const char16_t* table = upperTable();
        std::vector<NarrowUnits> out(*std::max_element(table, table + 0x100) + 1);
        for (unsigned unit = 0; unit < 0x100; ++unit) {
            NarrowUnits& units = out[table[unit]];
            if (units.count < 2) units.units[units.count] = static_cast<uint8_t>(unit);
            units.count = static_cast<uint8_t>(std::min(units.count + 1, 3));
        }
        return out;
    }();
    static const NarrowUnits none;
    return upper < byUpper.size() ? byUpper[upper] : none;
}

// findUpper for text of one byte per unit: the places where a match can
// start are found sixteen units at a time.
template <>
int findUpper(const uint8_t* text, size_t n, const char16_t* needle, size_t m) {
    if (m == 0) return 0;
    if (m > n) return -1;
    const NarrowUnits& firsts = narrowUnitsOf(needle[0]);
    if (firsts.count == 0) return -1;
    const char16_t* table = upperTable();
    const size_t last = n - m;
    const auto matchesAt = [&](size_t i) {
        size_t k = 1;
        while (k < m && table[text[i + k]] == needle[k]) ++k;
        return k == m;
    };
#if defined(__SSE2__)
    if (n >= 16 && firsts.count <= 2) {
        const __m128i a = _mm_set1_epi8(static_cast<char>(firsts.units[0]));
        const __m128i b = _mm_set1_epi8(static_cast<char>(firsts.units[firsts.count - 1]));
        for (size_t i = 0; i <= last; i += 16) {
            // Sixteen units from i, or the last sixteen of the text
            // (overlapping places already looked at, which are masked off).
            const size_t at = std::min(i, n - 16);
            const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
            unsigned bits =
                static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, a), _mm_cmpeq_epi8(x, b))));
            bits &= ~0u << (i - at);
            if (last - at < 15) bits &= (2u << (last - at)) - 1;
            for (; bits != 0; bits &= bits - 1) {
                const size_t place = at + static_cast<size_t>(std::countr_zero(bits));
                if (matchesAt(place)) return static_cast<int>(place);
            }
        }
        return -1;
    }
#endif
    const char16_t first = needle[0];
    for (size_t i = 0; i <= last; ++i) {
        if (table[text[i]] == first && matchesAt(i)) return static_cast<int>(i);
    }
    return -1;
}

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

// Scores add up in unsigned arithmetic: a query of millions of words can
// carry a sum past the int range, and it then wraps as plain int sums do on
// this machine instead of being undefined.
int wrappedSum(uint32_t sum) { return static_cast<int>(sum); }

template <typename Unit>
int partScore(const Unit* text, size_t n, const EntryMatcher::Pattern& p, const PartBonuses& b) {
    if (n < p.minimumLength) return -1;
    if (p.wildcards) return p.wildcard.matches(text, n) ? b.base : -1;
    // Every word must occur, so missing words reject the entry before
    // anything else is looked at; a single word is the whole pattern. A word
    // typed several times counts as often, each time judged at its first
    // occurrence.
    const auto& words = p.words;
    uint32_t wordSum = 0;
    int phrase = -1;
    const bool singleWord = words.size() == 1 && words[0].count == 1 && words[0].length == p.upper.size();
    for (const PatternWord& w : words) {
        const int pos = findUpper(text, n, p.upper.data() + w.start, w.length);
        if (pos < 0) return -1;
        const int value = b.word + occurrenceBonus(text, n, static_cast<size_t>(pos), w.length, b.wordAtStart,
                                                   b.wordAtEnd, b.wordAfterSeparator, b.wordBeforeSeparator);
        wordSum += static_cast<uint32_t>(w.count) * static_cast<uint32_t>(value);
        if (singleWord) phrase = pos;
    }
    if (!singleWord) phrase = findUpper(text, n, p.upper.data(), p.upper.size());
    if (phrase < 0) return words.empty() ? -1 : wrappedSum(wordSum);
    int sum = b.base + occurrenceBonus(text, n, static_cast<size_t>(phrase), p.upper.size(), b.atStart, b.atEnd,
                                       b.afterSeparator, b.beforeSeparator);
    if (n == p.typedLength) sum += b.wholeText;
    return wrappedSum(static_cast<uint32_t>(sum) + wordSum);
}

// Calls visit(start, end) for each token of the text: the maximal runs of
// units that are neither separators nor whitespace.
template <typename Unit, typename Visit>
void forEachToken(const Unit* text, size_t n, Visit&& visit) {
    size_t start = 0;
    for (size_t i = 0; i <= n; ++i) {
        if (i == n || isSeparator(static_cast<char16_t>(text[i])) ||
            isQueryWhitespace(static_cast<char16_t>(text[i]))) {
            if (i > start) visit(start, i);
            start = i + 1;
        }
    }
}

EntryMatcher::Pattern preparePattern(size_t typedLength, std::u16string&& lower, std::vector<PatternWord>&& words,
                                     bool wildcards, bool active) {
    EntryMatcher::Pattern p;
    p.typedLength = typedLength;
    p.wildcards = wildcards;
    p.active = active;
    if (!active) return p;
    if (wildcards) {
        p.wildcard = WildcardPattern(lower);
        p.minimumLength = p.wildcard.minimumLength();
        return p;
    }
    // The lower-cased pattern becomes the upper-cased one in place; the
    // words keep their positions in it.
    p.upper = std::move(lower);
    for (auto& c : p.upper) c = upperCase(c);
    p.words = std::move(words);
    for (const PatternWord& w : p.words) p.minimumLength = std::max(p.minimumLength, w.length);
    return p;
}

// A query line of millions of words needs no more than this many of them
// to find its candidates: the index intersects only its rarest trigrams.
constexpr size_t kMostLiterals = 64;
// Any piece of a literal is held wherever the literal is, so a long one is
// cut to this many units: the rest would narrow nothing down in practice.
constexpr size_t kLongestLiteral = 256;

// The texts every match of a name or path pattern holds, folded the way the
// trigram index folds paths (simple upper case). A plain pattern matches
// unit by unit after that folding, so its words are those texts already. A
// wildcard pattern compares with A to Z folded only: a unit that matches its
// lower-cased unit p upper-cases to what p does, so its literal runs
// between '*' and '?' fold the same way.
void addLiterals(std::u16string_view lower, const std::vector<PatternWord>& words, bool wildcards, bool active,
                 std::vector<std::u16string>& out) {
    if (!active) return;
    if (!wildcards) {
        for (const PatternWord& w : words) {
            if (out.size() >= kMostLiterals) return;
            if (w.length < 3) continue;
            std::u16string literal(w.in(lower).substr(0, kLongestLiteral));
            for (auto& c : literal) c = upperCase(c);
            out.push_back(std::move(literal));
        }
        return;
    }
    std::u16string run;
    for (size_t i = 0; i <= lower.size(); ++i) {
        if (i < lower.size() && lower[i] != u'*' && lower[i] != u'?') {
            if (run.size() < kLongestLiteral) run.push_back(upperCase(lowerAsciiUnit(lower[i])));
            continue;
        }
        if (run.size() >= 3 && out.size() < kMostLiterals) out.push_back(run);
        run.clear();
    }
}

bool isAsciiWordUnit(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// The literal runs every match of a regular expression holds, folded like
// paths. Read conservatively: only ASCII characters count (caseless matching
// pairs ASCII letters with their own other case only), a character followed
// by any quantifier is dropped, groups, classes, escapes of letters or
// digits and '.', '^', '$' end a run, and a pattern with a top-level '|' or
// with anything that changes how the rest is read ("(?" options, "(*"
// verbs, "\Q") yields nothing. Dropping a run only walks more entries.
void addRegexLiterals(std::u16string_view source, std::vector<std::u16string>& out) {
    std::vector<std::u16string> found;
    std::u16string run;
    const auto endRun = [&] {
        if (run.size() >= 3 && found.size() < kMostLiterals) found.push_back(run.substr(0, kLongestLiteral));
        run.clear();
    };
    // Skips a class or group opening at `i`; false when it does not end.
    const auto skipNested = [&](size_t& i) {
        int depth = 0;
        bool inClass = false;
        for (; i < source.size(); ++i) {
            const char16_t c = source[i];
            if (c == u'\\') {
                ++i;
            } else if (inClass) {
                if (c == u'[' && i + 1 < source.size() &&
                    std::u16string_view(u":.=").find(source[i + 1]) != std::u16string_view::npos) {
                    // A POSIX name, "[:alpha:]", ends at its own ":]".
                    const size_t close = source.find(std::u16string{source[i + 1], u']'}, i + 2);
                    if (close == std::u16string_view::npos) return false;
                    i = close + 1;
                } else if (c == u']') {
                    inClass = false;
                    if (depth == 0) return true;
                }
            } else if (c == u'[') {
                inClass = true;
                // A ']' first in a class (after an optional '^') is itself.
                if (i + 1 < source.size() && source[i + 1] == u'^') ++i;
                if (i + 1 < source.size() && source[i + 1] == u']') ++i;
            } else if (c == u'(') {
                ++depth;
            } else if (c == u')') {
                if (--depth == 0) return true;
            }
        }
        return false;
    };
    for (size_t i = 0; i < source.size(); ++i) {
        const char16_t c = source[i];
        switch (c) {
            case u'|':
                return;
            case u'(': {
                // Only a plain group or "(?:" is skipped like a class.
                const std::u16string_view next = source.substr(i + 1, 2);
                if (next.starts_with(u"*") || (next.starts_with(u"?") && next != u"?:")) return;
                [[fallthrough]];
            }
            case u'[':
                endRun();
                if (!skipNested(i)) return;
                break;
            case u')':
            case u']':
                return;
            case u'?':
            case u'*':
            case u'+':
                if (!run.empty()) run.pop_back();
                endRun();
                break;
            case u'{': {
                // A counted quantifier, or a literal brace: either way what
                // lies up to the '}' is left out.
                if (!run.empty()) run.pop_back();
                endRun();
                const size_t close = source.find(u'}', i);
                if (close == std::u16string_view::npos)
                    i = source.size();
                else
                    i = close;
                break;
            }
            case u'.':
            case u'^':
            case u'$':
                endRun();
                break;
            case u'\\': {
                if (i + 1 >= source.size()) return;
                const char16_t e = source[++i];
                if (e == u'Q' || e == u'E') return;
                if (isAsciiWordUnit(e) || e >= 0x80) {
                    // What may follow as part of it (hex or octal digits,
                    // a braced or named argument) is left out too.
                    endRun();
                    while (i + 1 < source.size() &&
                           (isAsciiWordUnit(source[i + 1]) ||
                            std::u16string_view(u"{}<>'_-,:^+").find(source[i + 1]) != std::u16string_view::npos)) {
                        ++i;
                    }
                } else {
                    run.push_back(e);
                }
                break;
            }
            default:
                if (c >= 0x80) {
                    endRun();
                } else {
                    run.push_back(upperCase(c));
                }
        }
    }
    endRun();
    for (auto& literal : found) {
        if (out.size() >= kMostLiterals) break;
        out.push_back(std::move(literal));
    }
}

}  // namespace

WildcardPattern::WildcardPattern(std::u16string_view pattern) {
    units_.reserve(pattern.size());
    for (size_t i = 0; i < pattern.size();) {
        if (pattern[i] != u'*') {
            units_.push_back(lowerAsciiUnit(pattern[i++]));
            ++minimumLength_;
            continue;
        }
        const size_t runStart = i;
        while (i < pattern.size() && pattern[i] == u'*') ++i;
        units_.push_back(u'*');
        runLengths_.push_back(i - runStart);
    }
    starSuffix_ = units_.size();
    while (starSuffix_ > 0 && units_[starSuffix_ - 1] == u'*') --starSuffix_;
}

// The greedy matcher that falls back to the last star seen, step for step,
// except that a run of k stars is one step: its stars first match the
// literal stars of the text, up to k of them; when the run is not used up
// that way, its last star becomes the one to fall back on, from the first
// unit that is not a star (each earlier star of the run would be replaced by
// the next one at once). Each attempt from a fallback position costs at most
// the shorter of text and pattern, so a text costs at most their product and
// in practice about its length.
template <typename Unit>
bool WildcardPattern::matches(const Unit* text, size_t n) const {
    if (n < minimumLength_) return false;
    constexpr size_t kNone = static_cast<size_t>(-1);
    const size_t m = units_.size();
    size_t t = 0, p = 0, run = 0;  // run: ordinal of the next '*' at or after p
    size_t star = kNone, starRun = 0, starText = 0;
    while (t < n) {
        if (p < m) {
            const char16_t c = units_[p];
            if (c == u'?' || (c != u'*' && c == lowerAsciiUnit(static_cast<char16_t>(text[t])))) {
                ++t;
                ++p;
                continue;
            }
            if (c == u'*') {
                const size_t k = runLengths_[run];
                size_t literal = 0;
                while (literal < k && t < n && text[t] == Unit('*')) ++literal, ++t;
                if (literal < k) {
                    // The text ended inside the run: only stars may follow it.
                    if (t == n) return p + 1 >= starSuffix_;
                    star = p;
                    starRun = run;
                    starText = t;
                }
                ++p;
                ++run;
                continue;
            }
        }
        if (star == kNone) return false;
        p = star + 1;
        run = starRun + 1;
        t = ++starText;
    }
    return p >= starSuffix_;
}

template bool WildcardPattern::matches(const uint8_t*, size_t) const;
template bool WildcardPattern::matches(const char16_t*, size_t) const;

FuzzyPattern::FuzzyPattern(std::u16string lower, int bound) : lower_(std::move(lower)), bound_(bound) {
    if (lower_.size() > 64) return;
    for (size_t j = 0; j < lower_.size(); ++j) {
        const char16_t u = lower_[j];
        const uint64_t bit = uint64_t{1} << j;
        if (u < 0x100) {
            latinMasks_[u] |= bit;
            continue;
        }
        auto it = std::find_if(otherMasks_.begin(), otherMasks_.end(), [u](const auto& e) { return e.first == u; });
        if (it == otherMasks_.end()) {
            otherMasks_.emplace_back(u, bit);
        } else {
            it->second |= bit;
        }
    }
}

uint64_t FuzzyPattern::unitMask(char16_t unit) const {
    if (unit < 0x100) return latinMasks_[unit];
    for (const auto& [u, mask] : otherMasks_) {
        if (u == unit) return mask;
    }
    return 0;
}

// Words of up to 64 units take the bit-parallel edit distance (Myers, in
// Hyyrö's form for whole texts): a column of the distance table per text
// unit in a few machine operations, where the table takes a row of cells. A
// fuzzy search measures every name and folder name of the index, so this is
// where its time goes (bench/search_bench, the "fuzzy:" rows).
template <typename Unit>
int FuzzyPattern::distance(const Unit* text, size_t n) const {
    const size_t m = lower_.size();
    const int k = bound_;
    const size_t gap = n > m ? n - m : m - n;
    if (gap > static_cast<size_t>(k)) return k + 1;
    if (n == 0 || m == 0) return static_cast<int>(gap);
    if (m <= 64) {
        uint64_t pv = ~uint64_t{0}, mv = 0;
        const uint64_t last = uint64_t{1} << (m - 1);
        size_t score = m;
        for (size_t i = 0; i < n; ++i) {
            const uint64_t eq = unitMask(lowerAsciiUnit(static_cast<char16_t>(text[i])));
            const uint64_t xv = eq | mv;
            const uint64_t xh = (((eq & pv) + pv) ^ pv) | eq;
            uint64_t ph = mv | ~(xh | pv);
            uint64_t mh = pv & xh;
            if (ph & last) {
                ++score;
            } else if (mh & last) {
                --score;
            }
            // The distance falls by at most one per unit still to come.
            if (score > static_cast<size_t>(k) + (n - i - 1)) return k + 1;
            ph = (ph << 1) | 1;
            mh <<= 1;
            pv = mh | ~(xv | ph);
            mv = ph & xv;
        }
        return score > static_cast<size_t>(k) ? k + 1 : static_cast<int>(score);
    }
    // Longer words: the table row by row, two rows kept, given up once a
    // whole row exceeds k.
    thread_local std::vector<size_t> previousRow, currentRow;
    previousRow.resize(m + 1);
    currentRow.resize(m + 1);
    for (size_t j = 0; j <= m; ++j) previousRow[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        currentRow[0] = i;
        size_t rowMin = i;
        const char16_t a = lowerAsciiUnit(static_cast<char16_t>(text[i - 1]));
        for (size_t j = 1; j <= m; ++j) {
            const size_t cost = a == lower_[j - 1] ? 0 : 1;
            currentRow[j] = std::min({previousRow[j] + 1, currentRow[j - 1] + 1, previousRow[j - 1] + cost});
            rowMin = std::min(rowMin, currentRow[j]);
        }
        if (rowMin > static_cast<size_t>(k)) return k + 1;
        previousRow.swap(currentRow);
    }
    return static_cast<int>(std::min(previousRow[m], static_cast<size_t>(k) + 1));
}

template int FuzzyPattern::distance(const uint8_t*, size_t) const;
template int FuzzyPattern::distance(const char16_t*, size_t) const;

int findIgnoreCase(std::u16string_view text, std::u16string_view needle) {
    const std::u16string upper = upperAll(needle);
    return findUpper(text.data(), text.size(), upper.data(), upper.size());
}

bool wildcardMatch(std::u16string_view text, std::u16string_view pattern) {
    return WildcardPattern(pattern).matches(text.data(), text.size());
}

int boundedEditDistance(std::u16string_view text, std::u16string_view pattern, int k) {
    if (text == pattern) return 0;
    return FuzzyPattern(lowerAscii(pattern), k).distance(text.data(), text.size());
}

std::vector<std::u16string_view> splitTokens(std::u16string_view text) {
    std::vector<std::u16string_view> tokens;
    forEachToken(text.data(), text.size(),
                 [&](size_t start, size_t end) { tokens.push_back(text.substr(start, end - start)); });
    return tokens;
}

bool holdsFolderKeyword(const std::set<std::u16string>& set) {
    return set.count(u"folder") || set.count(u"folders") || set.count(u"dir") || set.count(u"directory");
}

bool passesExtensionFilter(bool isDirectory, std::u16string_view extension, const std::set<std::u16string>& set) {
    if (set.empty()) return true;
    if (isDirectory) return holdsFolderKeyword(set);
    return !extension.empty() && set.count(std::u16string(extension)) > 0;
}

EntryMatcher::EntryMatcher(ParsedQuery query, const RegexMatcher* regex) : regex_(regex) {
    scores_ = !query.pathPatternLower.empty() || query.hasName || query.hasRegex || query.hasFuzzy;
    addLiterals(query.namePatternLower, query.nameWords, query.nameHasWildcards, query.hasName, grams_.nameLiterals);
    addLiterals(query.pathPatternLower, query.pathWords, query.pathHasWildcards, query.hasPath, grams_.literals);
    name_ = preparePattern(query.namePattern.size(), std::move(query.namePatternLower), std::move(query.nameWords),
                           query.nameHasWildcards, query.hasName);
    path_ = preparePattern(query.pathPattern.size(), std::move(query.pathPatternLower), std::move(query.pathWords),
                           query.pathHasWildcards, query.hasPath);
    // A name is part of its path, so a path shorter than what either part
    // needs is rejected before its name is looked for: a query longer than
    // any path costs one comparison per entry.
    minimumPathLength_ = std::max(name_.minimumLength, path_.minimumLength);
    hasFuzzy_ = query.hasFuzzy;
    const size_t n = query.fuzzyPatternLower.size();
    fuzzy_ = FuzzyPattern(std::move(query.fuzzyPatternLower), n <= 4 ? 1 : n <= 8 ? 2 : n <= 14 ? 3 : 4);
    fuzzyWholePath_ = fuzzy_.holdsSlash();
    if (hasFuzzy_ && n >= 3) {
        // A piece within k edits of the word holds, for any prefix of the
        // word, a piece within k edits of that prefix.
        grams_.fuzzyBound = fuzzy_.bound();
        const std::u16string_view word = std::u16string_view(fuzzy_.lower()).substr(0, kLongestLiteral);
        for (char16_t c : word) grams_.fuzzyWord.push_back(upperCase(c));
    }
    if (query.hasRegex) addRegexLiterals(query.regexSource, grams_.literals);
    if (!query.hasRegex) regex_ = nullptr;
    nameOnly_ = name_.active && !path_.active && regex_ == nullptr && !hasFuzzy_;
}

EntryMatcher EntryMatcher::copyFor(const RegexMatcher* regex) const {
    EntryMatcher copy(*this);
    if (copy.regex_ != nullptr) copy.regex_ = regex;
    copy.folderMemo_ = FolderMemo{};
    return copy;
}

template <typename Unit>
bool EntryMatcher::regexFound(const Unit* text, size_t length) const {
    if constexpr (sizeof(Unit) == sizeof(char16_t)) {
        return regex_->search(reinterpret_cast<const char16_t*>(text), length);
    } else {
        wideScratch_.assign(text, text + length);
        return regex_->search(wideScratch_.data(), wideScratch_.size());
    }
}

// The best of: the whole name and its tokens (in the name), the tokens of
// the folders above it, and the whole path when the word holds a slash. Only
// a strictly smaller distance replaces the best, in that order, so the name
// wins ties.
template <typename Unit>
int EntryMatcher::fuzzy(const Unit* path, size_t length, size_t nameStart) const {
    const int k = fuzzy_.bound();
    const Unit* name = path + nameStart;
    const size_t nameLength = length - nameStart;
    int nameBest = nameLength > 0 ? fuzzy_.distance(name, nameLength) : k + 1;
    forEachToken(name, nameLength, [&](size_t start, size_t end) {
        if (nameBest == 0 || (start == 0 && end == nameLength)) return;
        nameBest = std::min(nameBest, fuzzy_.distance(name + start, end - start));
    });
    int best = nameBest;
    if (best > 0) {
        best = std::min(best, folderDistance(path, nameStart));
        if (fuzzyWholePath_ && length > 0) best = std::min(best, fuzzy_.distance(path, length));
    }
    if (best > k) return -1;
    return 420 - 110 * best + (nameBest == best ? 140 : 0);
}

// The smallest distance among the tokens of the folder part of a path (up to
// and with its last '/'). The folders it shares with the entry scored before
// are taken from the memo; only the folders that differ are measured.
template <typename Unit>
int EntryMatcher::folderDistance(const Unit* path, size_t folderLength) const {
    FolderMemo& memo = folderMemo_;
    constexpr bool wide = sizeof(Unit) == sizeof(char16_t);
    const size_t bytes = folderLength * sizeof(Unit);
    const int none = fuzzy_.bound() + 1;
    size_t common = 0;
    if (memo.wide == wide) {
        if (memo.text.size() == bytes && std::memcmp(memo.text.data(), path, bytes) == 0) {
            return memo.levels.empty() ? none : memo.levels.back().best;
        }
        const size_t limit = std::min(memo.text.size() / sizeof(Unit), folderLength);
        Unit unit{};
        while (common < limit) {
            std::memcpy(&unit, memo.text.data() + common * sizeof(Unit), sizeof(Unit));
            if (unit != path[common]) break;
            ++common;
        }
    }
    while (!memo.levels.empty() && memo.levels.back().end > common) memo.levels.pop_back();
    size_t from = memo.levels.empty() ? 0 : memo.levels.back().end;
    int best = memo.levels.empty() ? none : memo.levels.back().best;
    for (size_t i = from; i < folderLength; ++i) {
        if (path[i] != Unit('/')) continue;
        if (best > 0) {
            forEachToken(path + from, i - from, [&](size_t start, size_t end) {
                best = std::min(best, fuzzy_.distance(path + from + start, end - start));
            });
        }
        memo.levels.push_back({i + 1, best});
        from = i + 1;
    }
    memo.text.assign(reinterpret_cast<const char*>(path), bytes);
    memo.wide = wide;
    return best;
}

template <typename Unit>
int EntryMatcher::score(const Unit* path, size_t length, bool isDirectory) const {
    if (!scores_) return 0;
    if (length < minimumPathLength_) return -1;
    const size_t start = nameStartOf(path, length);
    lastNameStart_ = start;
    const Unit* name = path + start;
    const size_t nameLength = length - start;
    uint32_t total = 0;
    if (name_.active) {
        const int part = partScore(name, nameLength, name_, kNameBonuses);
        if (part < 0) return -1;
        total = static_cast<uint32_t>(part);
    }
    if (path_.active) {
        const int part = partScore(path, length, path_, kPathBonuses);
        if (part < 0) return -1;
        total += static_cast<uint32_t>(part);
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
        const int f = fuzzy(path, length, start);
        if (f < 0) return -1;
        total += static_cast<uint32_t>(f);
    }
    return withPenalties(total, nameLength, length, isDirectory);
}

int EntryMatcher::withPenalties(uint32_t total, size_t nameLength, size_t length, bool isDirectory) {
    total -= static_cast<uint32_t>(std::min<size_t>(nameLength / 8, 40));
    total -= static_cast<uint32_t>(std::min<size_t>(length / 24, 120));
    if (isDirectory) total -= kFolderPenalty;
    return wrappedSum(total);
}

template <typename Unit>
int EntryMatcher::nameOnlyScore(const Unit* name, size_t nameLength, size_t length, bool isDirectory) const {
    const int part = partScore(name, nameLength, name_, kNameBonuses);
    if (part < 0) return -1;
    return withPenalties(static_cast<uint32_t>(part), nameLength, length, isDirectory);
}

int EntryMatcher::matchScore(const EntryTable& table, size_t i, PathComposer& composer, bool isDirectory) const {
    if (!scores_) return 0;
    const PathParts parts = table.path(i);
    const size_t length = parts.size();
    if (length < minimumPathLength_) return -1;
    // A query of names alone reads the name part where it is kept, when
    // that part is what follows the path's last '/' (an overlong name
    // leaves some of itself in the folder part).
    const TextView& folder = parts.folder;
    if (nameOnly_ && (folder.empty() || folder[folder.size() - 1] == u'/')) {
        lastNameStart_ = folder.size();
        const TextView& name = parts.name;
        return name.wide() ? nameOnlyScore(name.wideData(), name.size(), length, isDirectory)
                           : nameOnlyScore(name.narrowData(), name.size(), length, isDirectory);
    }
    const TextView path = composer.compose(table, i);
    return path.wide() ? score(path.wideData(), path.size(), isDirectory)
                       : score(path.narrowData(), path.size(), isDirectory);
}

int EntryMatcher::matchScore(const uint8_t* path, size_t length, bool isDirectory) const {
    return score(path, length, isDirectory);
}

int EntryMatcher::matchScore(const char16_t* path, size_t length, bool isDirectory) const {
    return score(path, length, isDirectory);
}

int EntryMatcher::namePartScore(std::u16string_view name) const {
    return partScore(name.data(), name.size(), name_, kNameBonuses);
}

int EntryMatcher::fuzzyScore(std::u16string_view name, std::u16string_view path) const {
    if (!hasFuzzy_) return 0;
    // `name` ends `path`; the folder part is what comes before it.
    return fuzzy(path.data(), path.size(), path.size() - std::min(name.size(), path.size()));
}

}  // namespace sorvanta
