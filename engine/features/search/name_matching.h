// Name and path matching: whether an entry matches a query and how well.
//
// The score adds a name part and a path part (substring and words), a regular
// expression and fuzzy words, less small penalties for long names and paths
// and for folders. A negative score means no match. Matching runs on every
// entry of the index for every search, so the matchers work directly on the
// stored text (one byte per unit or UTF-16, see TextView) without copying,
// and the cheap rejections come first.
//
// Threading: an EntryMatcher is built per search and used by one thread.
#pragma once

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/entry_table.h"
#include "engine/core/gram_index.h"
#include "engine/core/ignore_case.h"
#include "engine/features/search/query_parser.h"
#include "engine/features/search/regex_matcher.h"

namespace sorvanta {

// Score constants of one part (name or path).
struct PartBonuses {
    int base, atStart, atEnd, afterSeparator, beforeSeparator, wholeText;
    int word, wordAtStart, wordAtEnd, wordAfterSeparator, wordBeforeSeparator;
};
inline constexpr PartBonuses kNameBonuses{820, 180, 100, 80, 60, 420, 360, 110, 65, 55, 40};
inline constexpr PartBonuses kPathBonuses{520, 90, 50, 40, 30, 220, 180, 55, 30, 25, 20};

inline constexpr int kPathOnlyBonus = 30;
inline constexpr int kRegexInNameBonus = 480;
inline constexpr int kRegexInPathBonus = 280;
inline constexpr int kFolderPenalty = 15;

// Space ( ) - . / [ \ ] _ { }
inline bool isSeparator(char16_t c) {
    switch (c) {
        case u' ': case u'(': case u')': case u'-': case u'.': case u'/':
        case u'[': case u'\\': case u']': case u'_': case u'{': case u'}':
            return true;
        default:
            return false;
    }
}

// First position of `needle` in `text` comparing with the simple upper-case
// mapping, or -1. An empty needle is found at 0.
int findIgnoreCase(std::u16string_view text, std::u16string_view needle);
// Whole-text match of `pattern` with '?' (one unit) and '*' (any run); units
// compared with A to Z folded only. A '*' of the pattern first matches a
// literal '*' of the text, as the greedy matcher that defines these results
// does; the cost stays linear in practice and never exceeds text length
// times pattern length, whatever the runs of '*' (see WildcardPattern).
bool wildcardMatch(std::u16string_view text, std::u16string_view pattern);
// Levenshtein distance with A to Z folded when it is at most k, else k + 1.
int boundedEditDistance(std::u16string_view text, std::u16string_view pattern, int k);
// The maximal runs of units that are neither separators nor whitespace.
std::vector<std::u16string_view> splitTokens(std::u16string_view text);

// A wildcard pattern prepared for matching many texts: each run of '*' is
// kept as one '*' with its length beside it, so that a run of a million
// stars costs one step, not a million, on every text.
class WildcardPattern {
public:
    WildcardPattern() = default;
    explicit WildcardPattern(std::u16string_view pattern);

    // Units a text needs at least to match: those that are not '*'.
    size_t minimumLength() const { return minimumLength_; }

    template <typename Unit>
    bool matches(const Unit* text, size_t n) const;

private:
    std::u16string units_;             // A to Z folded, runs of '*' as one '*'
    std::vector<size_t> runLengths_;   // of each '*' in units_, in order
    size_t starSuffix_ = 0;            // units_ from here on are all '*'
    size_t minimumLength_ = 0;
};

// The fuzzy word of a query, prepared for measuring many texts against it:
// bit-parallel (one machine word per text unit) for words of up to 64 units.
class FuzzyPattern {
public:
    FuzzyPattern() = default;
    // `lower` is the word with A to Z folded; `bound` the largest distance wanted.
    FuzzyPattern(std::u16string lower, int bound);

    int bound() const { return bound_; }
    size_t size() const { return lower_.size(); }
    bool empty() const { return lower_.empty(); }
    bool holdsSlash() const { return lower_.find_first_of(u"\\/") != std::u16string::npos; }
    const std::u16string& lower() const { return lower_; }

    // The edit distance of `text` (A to Z folded) to the word when it is at
    // most bound(), else bound() + 1.
    template <typename Unit>
    int distance(const Unit* text, size_t n) const;

private:
    uint64_t unitMask(char16_t unit) const;

    std::u16string lower_;
    int bound_ = 0;
    std::array<uint64_t, 256> latinMasks_{};                     // positions of each unit below 0x100
    std::vector<std::pair<char16_t, uint64_t>> otherMasks_;       // and of the others
};

// Whether an entry passes the extension set: an empty set passes all; a file
// passes with its extension in the set; a folder passes when the set holds
// "folder", "folders", "dir" or "directory".
bool passesExtensionFilter(bool isDirectory, std::u16string_view extension, const std::set<std::u16string>& set);
bool holdsFolderKeyword(const std::set<std::u16string>& set);

// A query prepared for scoring many entries. It takes the parsed query over
// (no copy of a long pattern is made) and keeps what scoring needs.
class EntryMatcher {
public:
    // `regex` may be null; it must outlive the matcher.
    EntryMatcher(ParsedQuery query, const RegexMatcher* regex);

    // Whether any text criterion is present (else every entry scores 0).
    bool scores() const { return scores_; }
    // What every path with a non-negative score holds, for the trigram
    // filter of the index.
    const GramQuery& gramQuery() const { return grams_; }
    // A copy for another thread, using `regex` (compiled from the same
    // expression) instead of this matcher's.
    EntryMatcher copyFor(const RegexMatcher* regex) const;

    // The score of the entry at `path` (`length` units), negative for no match.
    int matchScore(const uint8_t* path, size_t length, bool isDirectory) const;
    int matchScore(const char16_t* path, size_t length, bool isDirectory) const;
    int matchScore(std::u16string_view path, bool isDirectory) const {
        return matchScore(path.data(), path.size(), isDirectory);
    }
    // The same for entry i of `table`, its path joined with `composer` (the
    // calling thread's own) only when the query needs more than the name.
    int matchScore(const EntryTable& table, size_t i, PathComposer& composer, bool isDirectory) const;
    // Where the name begins in the path the last matchScore scored, when
    // scores() (the walk needs it again for the order of the hits).
    size_t lastNameStart() const { return lastNameStart_; }

    // The part scores on their own, for tests of the scoring rules.
    int namePartScore(std::u16string_view name) const;
    int fuzzyScore(std::u16string_view name, std::u16string_view path) const;

    struct Pattern {
        std::u16string upper;            // the lower-cased pattern, upper-cased for comparing
        std::vector<PatternWord> words;  // distinct words of `upper`
        WildcardPattern wildcard;        // with wildcards
        size_t typedLength = 0;
        size_t minimumLength = 0;        // units a text needs at least to match
        bool wildcards = false;
        bool active = false;
    };

private:
    template <typename Unit>
    int score(const Unit* path, size_t length, bool isDirectory) const;
    // score() of a query of names alone, given the name part.
    template <typename Unit>
    int nameOnlyScore(const Unit* name, size_t nameLength, size_t length, bool isDirectory) const;
    // A score less what long names and paths and folders lose.
    static int withPenalties(uint32_t total, size_t nameLength, size_t length, bool isDirectory);
    template <typename Unit>
    int fuzzy(const Unit* path, size_t length, size_t nameStart) const;
    template <typename Unit>
    int folderDistance(const Unit* path, size_t folderLength) const;
    template <typename Unit>
    bool regexFound(const Unit* text, size_t length) const;

    // The fuzzy distance of the folders above the last entry scored: entries
    // of one folder follow one another in the index, so the distances of a
    // folder's names are computed once, not once per entry and path.
    struct FolderMemo {
        std::string text;  // the folder part of the last path, as stored
        bool wide = false;
        struct Level {
            size_t end;  // just after a '/' of `text`
            int best;    // the smallest distance of the names before it
        };
        std::vector<Level> levels;
    };

    Pattern name_;
    Pattern path_;
    FuzzyPattern fuzzy_;
    bool fuzzyWholePath_ = false;
    size_t minimumPathLength_ = 0;
    const RegexMatcher* regex_ = nullptr;
    bool hasFuzzy_ = false;
    bool scores_ = false;
    bool nameOnly_ = false;  // only the name pattern is active
    GramQuery grams_;
    mutable std::u16string wideScratch_;
    mutable size_t lastNameStart_ = 0;
    mutable FolderMemo folderMemo_;
};

}  // namespace sorvanta
