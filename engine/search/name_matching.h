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

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/frame/ignore_case.h"
#include "engine/search/query_parser.h"
#include "engine/search/regex_matcher.h"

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
// compared with A to Z folded only.
bool wildcardMatch(std::u16string_view text, std::u16string_view pattern);
// Levenshtein distance with A to Z folded, or k + 1 once it exceeds k.
int boundedEditDistance(std::u16string_view text, std::u16string_view pattern, int k);
// The maximal runs of units that are neither separators nor whitespace.
std::vector<std::u16string_view> splitTokens(std::u16string_view text);

// Whether an entry passes the extension set: an empty set passes all; a file
// passes with its extension in the set; a folder passes when the set holds
// "folder", "folders", "dir" or "directory".
bool passesExtensionFilter(bool isDirectory, std::u16string_view extension, const std::set<std::u16string>& set);
bool holdsFolderKeyword(const std::set<std::u16string>& set);

// A query prepared for scoring many entries.
class EntryMatcher {
public:
    // `regex` may be null; it must outlive the matcher.
    EntryMatcher(const ParsedQuery& query, const RegexMatcher* regex);

    // Whether any text criterion is present (else every entry scores 0).
    bool scores() const { return scores_; }

    // The score of the entry at `path` (`length` units), negative for no match.
    int matchScore(const uint8_t* path, size_t length, bool isDirectory) const;
    int matchScore(const char16_t* path, size_t length, bool isDirectory) const;
    int matchScore(std::u16string_view path, bool isDirectory) const {
        return matchScore(path.data(), path.size(), isDirectory);
    }

    // The part scores on their own, for tests of the scoring rules.
    int namePartScore(std::u16string_view name) const;
    int fuzzyScore(std::u16string_view name, std::u16string_view path) const;

    struct Pattern {
        std::u16string upper;                    // the lower-cased pattern, upper-cased for comparing
        std::u16string lower;                    // for wildcard matching
        std::vector<std::u16string> wordsUpper;  // upper-cased words
        size_t typedLength = 0;
        bool wildcards = false;
        bool active = false;
    };

private:
    template <typename Unit>
    int score(const Unit* path, size_t length, bool isDirectory) const;
    template <typename Unit>
    int fuzzy(const Unit* name, size_t nameLength, const Unit* path, size_t pathLength) const;
    template <typename Unit>
    bool regexFound(const Unit* text, size_t length) const;

    Pattern name_;
    Pattern path_;
    std::u16string fuzzyLower_;
    int fuzzyBound_ = 0;
    bool fuzzyWholePath_ = false;
    const RegexMatcher* regex_ = nullptr;
    bool hasFuzzy_ = false;
    bool scores_ = false;
    mutable std::u16string wideScratch_;
};

}  // namespace sorvanta
