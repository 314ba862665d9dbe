// The query language: one line of text becomes a ParsedQuery saying which
// text must occur in the name or path, which regular expression or fuzzy
// word applies, which extensions pass and which text must be inside files.
//
// The parser never fails: whatever it does not recognise stays in the plain
// text and is searched for literally.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta {

// One distinct whitespace-separated word of a lower-cased pattern: `length`
// units from `start`, found `count` times in the pattern. A repeated word is
// kept once with its count (every occurrence scores alike), so a query line
// of millions of words costs one small record per distinct word, not one
// string per word.
struct PatternWord {
    size_t start = 0;
    size_t length = 0;
    size_t count = 0;

    std::u16string_view in(std::u16string_view pattern) const { return pattern.substr(start, length); }
};

struct ParsedQuery {
    std::u16string pathPattern;
    std::u16string pathPatternLower;
    std::vector<PatternWord> pathWords;  // of pathPatternLower, in order of first occurrence; only without wildcards
    std::u16string namePattern;
    std::u16string namePatternLower;
    std::vector<PatternWord> nameWords;  // of namePatternLower, likewise
    std::set<std::u16string> extensionFilter;  // lower case, no dots; may hold the folder keywords
    std::u16string contentNeedle;              // lower-cased
    std::u16string regexSource;
    std::u16string fuzzyPattern;
    std::u16string fuzzyPatternLower;
    uint8_t contentEncoding = 0;  // a ContentEncoding; 0 while no content prefix was seen
    bool hasContent = false;
    bool pathHasWildcards = false;
    bool hasName = false;
    bool nameHasWildcards = false;
    bool hasPath = false;
    bool hasRegex = false;
    bool hasFuzzy = false;
};

// Memory stays a small multiple of the query's length whatever it holds:
// the query's own units become the plain text, lower-cased once more, and
// each distinct word is one small record.
ParsedQuery parseQuery(std::u16string query);

// Space, tab, line feed, vertical tab, form feed, carriage return. Fixed, so
// that a process that switches its locale parses queries the same way.
inline bool isQueryWhitespace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

// Folds A to Z only; every other unit, non-ASCII capitals included, stays.
inline char16_t lowerAsciiUnit(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c; }
std::u16string lowerAscii(std::u16string_view text);

std::u16string trimWhitespace(std::u16string_view text);
// The distinct words of `text` (its non-empty runs of non-whitespace) with
// their counts, in order of first occurrence.
std::vector<PatternWord> distinctWords(std::u16string_view text);
// Adds the extensions of a semicolon-separated list (trimmed, lower-cased,
// leading dots removed, empty pieces ignored) to `set`.
void addExtensions(std::u16string_view list, std::set<std::u16string>& set);

}  // namespace sorvanta
