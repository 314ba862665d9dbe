/*
 * Splits query text into prefixed values and free text and fills a ParsedQuery from them.
 * parseQuery walks the text once, passes each prefix it recognises through readPrefixValue and
 * applyValue, and gathers the remainder. That remainder becomes a name or path pattern only after
 * the walk, when it is known which of the two a prefix has set. Word lists come last, from the
 * final patterns.
 */
#include "engine/search/query_parser.h"

#include <array>

namespace sorvanta {

namespace {

enum class ValueKind { Content, Name, Path, Regex, Fuzzy, Extensions };

// The prefixes must be written in lower case, because parseQuery compares them with the lowered
// query.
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

// Reads the value after a prefix: optional whitespace, then a double-quoted
// text (up to the next quote or the end) or a run of non-whitespace. Fails
// when nothing is left after trimming.
bool readPrefixValue(std::u16string_view query, size_t start, std::u16string& value, size_t& end) {
    // The value is taken as it stands, even if it looks like a prefix: "name: ext:txt" sets the
    // name to "ext:txt".
    size_t pos = start;
    while (pos < query.size() && isQueryWhitespace(query[pos])) ++pos;
    if (pos >= query.size()) return false;
    if (query[pos] == u'"') {
        const size_t close = query.find(u'"', pos + 1);
        if (close == std::u16string_view::npos) {
            value.assign(query.substr(pos + 1));
            end = query.size();
        } else {
            value.assign(query.substr(pos + 1, close - pos - 1));
            // In name:"a b" the quotes are at 5 and 9, so the value is the 3 units from 6 and
            // reading goes on at 10. A prefix directly after the closing quote is not at a word
            // start and stays plain text.
            end = close + 1;
        }
    } else {
        size_t stop = pos;
        while (stop < query.size() && !isQueryWhitespace(query[stop])) ++stop;
        value.assign(query.substr(pos, stop - pos));
        end = stop;
    }
    value = trimWhitespace(value);
    return !value.empty();
}

// Sets all four name fields together, so a second name prefix fully replaces the first.
void setName(ParsedQuery& q, std::u16string_view text) {
    q.namePattern.assign(text);
    q.namePatternLower = lowerAscii(text);
    q.hasName = !q.namePatternLower.empty();
    q.nameHasWildcards = hasWildcards(text);
}

void setPath(ParsedQuery& q, std::u16string_view text) {
    q.pathPattern.assign(text);
    q.pathPatternLower = lowerAscii(text);
    q.hasPath = !q.pathPatternLower.empty();
    q.pathHasWildcards = hasWildcards(text);
}

void applyValue(ParsedQuery& q, const PrefixRule& rule, const std::u16string& value) {
    switch (rule.kind) {
        case ValueKind::Extensions:
            // Extensions add up over repeated prefixes, whereas for the other kinds the last value
            // wins.
            addExtensions(value, q.extensionFilter);
            break;
        case ValueKind::Content:
            q.contentNeedle = lowerAscii(value);
            q.contentEncoding = rule.encoding;
            q.hasContent = !q.contentNeedle.empty();
            break;
        case ValueKind::Name:
            setName(q, value);
            break;
        case ValueKind::Path:
            setPath(q, value);
            break;
        case ValueKind::Regex:
            // Kept as typed, since lower-casing would change the meaning of an expression, such as
            // \D into \d.
            q.regexSource = value;
            q.hasRegex = !q.regexSource.empty();
            break;
        case ValueKind::Fuzzy:
            q.fuzzyPattern = value;
            q.fuzzyPatternLower = lowerAscii(value);
            q.hasFuzzy = !q.fuzzyPatternLower.empty();
            break;
    }
}

}  // namespace

// Keeps the length, so a position in the lowered query is the same position in the typed one;
// parseQuery depends on that.
std::u16string lowerAscii(std::u16string_view text) {
    std::u16string out(text);
    for (auto& c : out) c = lowerAsciiUnit(c);
    return out;
}

std::u16string trimWhitespace(std::u16string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isQueryWhitespace(text[begin])) ++begin;
    while (end > begin && isQueryWhitespace(text[end - 1])) --end;
    return std::u16string(text.substr(begin, end - begin));
}

std::u16string collapseWhitespace(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size());
    bool pendingSpace = false;
    for (char16_t c : text) {
        if (isQueryWhitespace(c)) {
            // A space is only noted here and written before the next visible unit, so leading and
            // trailing runs vanish: "  a   b " becomes "a b".
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) out.push_back(u' ');
            pendingSpace = false;
            out.push_back(c);
        }
    }
    return out;
}

std::vector<std::u16string> splitWords(std::u16string_view text) {
    std::vector<std::u16string> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isQueryWhitespace(text[i])) ++i;
        const size_t start = i;
        while (i < text.size() && !isQueryWhitespace(text[i])) ++i;
        if (i > start) words.emplace_back(text.substr(start, i - start));
    }
    return words;
}

// Splits at semicolons and skips empty pieces, so " .TXT;;tar.gz" adds "txt" and "tar.gz". Only
// leading dots go, and a piece of dots alone is dropped. A final semicolon leaves start at the
// list's size, which substr accepts.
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

ParsedQuery parseQuery(std::u16string_view query) {
    const std::u16string lower = lowerAscii(query);
    ParsedQuery q;
    std::u16string rest;
    size_t pos = 0;
    while (pos < query.size()) {
        const bool atWordStart = pos == 0 || isQueryWhitespace(query[pos - 1]);
        bool consumed = false;
        if (atWordStart) {
            for (const PrefixRule& rule : kPrefixes) {
                if (std::u16string_view(lower).substr(pos, rule.prefix.size()) != rule.prefix) continue;
                std::u16string value;
                size_t end = 0;
                // Reads from the typed query to keep its case. If no value follows, the prefix
                // stays in the free text: a lone "name:" ends up as a path pattern because of its
                // colon.
                if (readPrefixValue(query, pos + rule.prefix.size(), value, end)) {
                    applyValue(q, rule, value);
                    pos = end;
                    consumed = true;
                }
                break;  // no other rule can match here
            }
        }
        if (!consumed) rest.push_back(query[pos++]);
    }

    // Removing a value leaves the spaces on both sides of it, as in "foo ext:txt bar", and they
    // are merged here.
    rest = collapseWhitespace(rest);
    if (!rest.empty()) {
        const bool pathLike = rest.find_first_of(u"\\/:") != std::u16string::npos;
        // "report" becomes a name pattern and "src/report" a path pattern. In "name:a b" the name
        // is already set, so "b" goes to the path.
        if (!q.hasName && !q.hasPath && !pathLike) {
            setName(q, rest);
        } else if (!q.hasPath) {
            setPath(q, rest);
        }
    }
    // Wildcard patterns get no words, as partScore matches them whole and returns before it looks
    // at words.
    if (!q.pathPatternLower.empty() && !q.pathHasWildcards) q.pathWords = splitWords(q.pathPatternLower);
    if (!q.namePatternLower.empty() && !q.nameHasWildcards) q.nameWords = splitWords(q.namePatternLower);
    return q;
}

}  // namespace sorvanta
