#include "engine/features/search/query_parser.h"

#include <array>

namespace sorvanta {

namespace {

enum class ValueKind { Content, Name, Path, Regex, Fuzzy, Extensions };

struct PrefixRule {
    std::u16string_view prefix;
    ValueKind kind;
    uint8_t encoding;  // content prefixes only
};

// Tried in this order; each prefix ends with its only colon, so at most one
// rule matches at a position.
constexpr std::array<PrefixRule, 11> kPrefixes{{
    {u"utf16becontent:", ValueKind::Content, 5},
    {u"utf16content:", ValueKind::Content, 4},
    {u"utf8content:", ValueKind::Content, 3},
    {u"ansicontent:", ValueKind::Content, 2},
    {u"content:", ValueKind::Content, 1},
    {u"name:", ValueKind::Name, 0},
    {u"path:", ValueKind::Path, 0},
    {u"regex:", ValueKind::Regex, 0},
    {u"re:", ValueKind::Regex, 0},
    {u"fuzzy:", ValueKind::Fuzzy, 0},
    {u"ext:", ValueKind::Extensions, 0},
}};

bool hasWildcards(std::u16string_view text) { return text.find_first_of(u"*?") != std::u16string_view::npos; }

std::u16string_view trimmed(std::u16string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isQueryWhitespace(text[begin])) ++begin;
    while (end > begin && isQueryWhitespace(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Whether `text` from `pos` begins with `prefix` (lower case), A to Z folded.
bool startsWithFolded(std::u16string_view text, size_t pos, std::u16string_view prefix) {
    if (text.size() - pos < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (lowerAsciiUnit(text[pos + i]) != prefix[i]) return false;
    }
    return true;
}

// Reads the value after a prefix: optional whitespace, then a double-quoted
// text (up to the next quote or the end) or a run of non-whitespace. Fails
// when nothing is left after trimming. The value is a view into `query`.
bool readPrefixValue(std::u16string_view query, size_t start, std::u16string_view& value, size_t& end) {
    size_t pos = start;
    while (pos < query.size() && isQueryWhitespace(query[pos])) ++pos;
    if (pos >= query.size()) return false;
    if (query[pos] == u'"') {
        const size_t close = query.find(u'"', pos + 1);
        if (close == std::u16string_view::npos) {
            value = query.substr(pos + 1);
            end = query.size();
        } else {
            value = query.substr(pos + 1, close - pos - 1);
            end = close + 1;
        }
    } else {
        size_t stop = pos;
        while (stop < query.size() && !isQueryWhitespace(query[stop])) ++stop;
        value = query.substr(pos, stop - pos);
        end = stop;
    }
    value = trimmed(value);
    return !value.empty();
}

// The pattern setters take the text by value so that a long pattern is moved
// in, not copied: the typed and the lower-cased form are its only copies.
void setName(ParsedQuery& q, std::u16string text) {
    q.namePatternLower = lowerAscii(text);
    q.hasName = !q.namePatternLower.empty();
    q.nameHasWildcards = hasWildcards(text);
    q.namePattern = std::move(text);
}

void setPath(ParsedQuery& q, std::u16string text) {
    q.pathPatternLower = lowerAscii(text);
    q.hasPath = !q.pathPatternLower.empty();
    q.pathHasWildcards = hasWildcards(text);
    q.pathPattern = std::move(text);
}

void applyValue(ParsedQuery& q, const PrefixRule& rule, std::u16string_view value) {
    switch (rule.kind) {
        case ValueKind::Extensions:
            addExtensions(value, q.extensionFilter);
            break;
        case ValueKind::Content:
            q.contentNeedle = lowerAscii(value);
            q.contentEncoding = rule.encoding;
            q.hasContent = !q.contentNeedle.empty();
            break;
        case ValueKind::Name:
            setName(q, std::u16string(value));
            break;
        case ValueKind::Path:
            setPath(q, std::u16string(value));
            break;
        case ValueKind::Regex:
            q.regexSource.assign(value);
            q.hasRegex = !q.regexSource.empty();
            break;
        case ValueKind::Fuzzy:
            q.fuzzyPattern.assign(value);
            q.fuzzyPatternLower = lowerAscii(value);
            q.hasFuzzy = !q.fuzzyPatternLower.empty();
            break;
    }
}

}  // namespace

std::u16string lowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = lowerAsciiUnit(c);
    return out;
}

std::u16string trimWhitespace(std::u16string_view text) { return std::u16string(trimmed(text)); }

std::vector<PatternWord> distinctWords(std::u16string_view text) {
    std::vector<PatternWord> words;
    // An open-addressed table of indices into `words` (0: empty slot), kept
    // at most half full: memory is a few words per distinct word, however
    // many times the words repeat.
    std::vector<size_t> slots(16, 0);
    const std::hash<std::u16string_view> hash;
    auto place = [&](std::u16string_view word, std::vector<size_t>& table) -> size_t& {
        const size_t mask = table.size() - 1;
        size_t i = hash(word) & mask;
        while (table[i] != 0 && words[table[i] - 1].in(text) != word) i = (i + 1) & mask;
        return table[i];
    };
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isQueryWhitespace(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isQueryWhitespace(text[i])) ++i;
        if (i == start) break;
        const std::u16string_view word = text.substr(start, i - start);
        size_t& slot = place(word, slots);
        if (slot != 0) {
            ++words[slot - 1].count;
            continue;
        }
        words.push_back(PatternWord{start, word.size(), 1});
        slot = words.size();
        if (words.size() * 2 > slots.size()) {
            std::vector<size_t> larger(slots.size() * 2, 0);
            for (size_t w = 0; w < words.size(); ++w) place(words[w].in(text), larger) = w + 1;
            slots.swap(larger);
        }
    }
    return words;
}

void addExtensions(std::u16string_view list, std::set<std::u16string>& set) {
    size_t start = 0;
    for (;;) {
        const size_t semicolon = list.find(u';', start);
        const size_t stop = semicolon == std::u16string_view::npos ? list.size() : semicolon;
        std::u16string piece = lowerAscii(trimWhitespace(list.substr(start, stop - start)));
        const size_t firstNonDot = piece.find_first_not_of(u'.');
        piece.erase(0, firstNonDot == std::u16string::npos ? piece.size() : firstNonDot);
        if (!piece.empty()) set.insert(std::move(piece));
        if (semicolon == std::u16string_view::npos) break;
        start = semicolon + 1;
    }
}

ParsedQuery parseQuery(std::u16string query) {
    ParsedQuery q;
    // The plain text, gathered with every run of whitespace as one space and
    // none at either end, is written over the query's own units: it never
    // grows past the units already read, so a long query is not copied for it.
    size_t written = 0;
    bool pendingSpace = false;
    bool afterWhitespace = true;  // a prefix may start here
    size_t pos = 0;
    while (pos < query.size()) {
        bool consumed = false;
        if (afterWhitespace) {
            for (const PrefixRule& rule : kPrefixes) {
                if (!startsWithFolded(query, pos, rule.prefix)) continue;
                std::u16string_view value;
                size_t end = 0;
                if (readPrefixValue(query, pos + rule.prefix.size(), value, end)) {
                    applyValue(q, rule, value);
                    afterWhitespace = isQueryWhitespace(query[end - 1]);
                    pos = end;
                    consumed = true;
                }
                break;  // no other rule can match here
            }
        }
        if (consumed) continue;
        const char16_t c = query[pos++];
        afterWhitespace = isQueryWhitespace(c);
        if (afterWhitespace) {
            pendingSpace = written > 0;
            continue;
        }
        if (pendingSpace) query[written++] = u' ';
        pendingSpace = false;
        query[written++] = c;
    }
    const bool mostlyConsumed = written < query.size() / 2;
    query.resize(written);
    if (mostlyConsumed) query.shrink_to_fit();
    std::u16string rest = std::move(query);

    if (!rest.empty()) {
        const bool pathLike = rest.find_first_of(u"\\/:") != std::u16string::npos;
        if (!q.hasName && !q.hasPath && !pathLike) {
            setName(q, std::move(rest));
        } else if (!q.hasPath) {
            setPath(q, std::move(rest));
        }
    }
    if (!q.pathPatternLower.empty() && !q.pathHasWildcards) q.pathWords = distinctWords(q.pathPatternLower);
    if (!q.namePatternLower.empty() && !q.nameHasWildcards) q.nameWords = distinctWords(q.namePatternLower);
    return q;
}

}  // namespace sorvanta
