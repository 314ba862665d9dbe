/*
 * Turns the bytes of an icon file into UTF-16 and picks attributes, style properties and numbers
 * out of that text by plain searching. readIconText checks type and size, then leaves the decoding
 * to decodeIconText. findAttribute is a single use of AttributeScanner, whose find and number both
 * rest on lookUp and its remembered matches. The views handed out point into the caller's text,
 * which must outlive them and the scanner.
 */
#include "icons/icon_text.h"

#include <charconv>
#include <fstream>
#include <limits>
#include <system_error>

#include "platform/text_encoding.h"

namespace sorvanta::icons {

namespace {

bool isSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }
bool isDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

// Returns `i` unchanged when no digit stands there; callers compare the two to detect an empty
// run.
size_t skipDigits(std::u16string_view text, size_t i) {
    while (i < text.size() && isDigit(text[i])) ++i;
    return i;
}

// The power of ten of the leading digit of the unsigned number in `number`
// (digits, optional fraction, optional exponent), for telling overflow from
// underflow when the conversion is out of range. Saturates, never overflows.
long long decimalMagnitude(std::string_view number) {
    // "123.4e5" has three integer digits, so 2, plus 5 gives 7. "0.001" loses one for each
    // fraction digit up to the first non-zero one and gives -3.
    long long magnitude = 0;
    size_t i = 0;
    size_t integerDigits = 0;
    bool found = false;
    for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
        if (found || number[i] != '0') {
            found = true;
            ++integerDigits;
        }
    }
    if (found) magnitude = static_cast<long long>(integerDigits) - 1;
    if (i < number.size() && number[i] == '.') {
        for (++i; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i) {
            if (!found) --magnitude;
            if (!found && number[i] != '0') found = true;
        }
    }
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        long long exponent = 0;
        // Capping at each step keeps the next multiplication by ten within range however many
        // digits follow. The characters left here must all be digits, which readFloat ensures by
        // taking an exponent only when it has some.
        for (; i < number.size(); ++i) exponent = std::min(exponent * 10 + (number[i] - '0'), 1LL << 40);
        magnitude += negative ? -exponent : exponent;
    }
    return magnitude;
}

}  // namespace

std::u16string decodeIconText(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return platform::utf8TextToUtf16(bytes);
}

std::u16string readIconText(const std::filesystem::path& path) {
    std::error_code error;
    // Must come before the open, since opening a FIFO for reading would wait for a writer.
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    // One byte more than allowed tells an oversized file from a full one.
    std::string bytes(kMaxIconFileBytes + 1, '\0');
    // A file shorter than the buffer sets the stream's fail state, which is the normal case here,
    // so the result is judged by gcount alone. 1048576 bytes pass and 1048577 are refused.
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    const auto got = in.gcount();
    if (got <= 0 || static_cast<size_t>(got) > kMaxIconFileBytes) return {};
    bytes.resize(static_cast<size_t>(got));
    return decodeIconText(bytes);
}

std::optional<float> readFloat(std::u16string_view text, size_t& pos) {
    size_t i = pos;
    while (i < text.size() && isSpace(text[i])) ++i;
    // The sign is kept apart because std::from_chars does not accept a leading plus.
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const size_t start = i;
    i = skipDigits(text, i);
    bool digits = i > start;
    if (i < text.size() && text[i] == u'.') {
        const size_t fractionEnd = skipDigits(text, i + 1);
        // Accepts "5." and ".5" but not a lone dot. A second dot ends the number, so "1.5.5" reads
        // as 1.5 and leaves ".5" for the next call.
        if (digits || fractionEnd > i + 1) {
            digits = true;
            i = fractionEnd;
        }
    }
    if (!digits) return std::nullopt;
    if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
        size_t e = i + 1;
        if (e < text.size() && (text[e] == u'+' || text[e] == u'-')) ++e;
        const size_t exponentEnd = skipDigits(text, e);
        // An `e` without digits after it is not part of the number: "2em" gives 2 and leaves `pos`
        // at the `e`.
        if (exponentEnd > e) i = exponentEnd;
    }
    // Everything from `start` to `i` is ASCII by construction.
    std::string ascii(i - start, '\0');
    for (size_t k = start; k < i; ++k) ascii[k - start] = static_cast<char>(text[k]);
    float value = 0;
    const auto [end, error] = std::from_chars(ascii.data(), ascii.data() + ascii.size(), value);
    (void)end;
    // std::from_chars leaves `value` untouched here and does not tell which end was passed. "1e39"
    // has magnitude 39 and becomes infinity, "1e-50" has -50 and becomes 0.
    if (error == std::errc::result_out_of_range) {
        value = decimalMagnitude(ascii) > 0 ? std::numeric_limits<float>::infinity() : 0.0f;
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    pos = i;
    return negative ? -value : value;
}

std::optional<std::u16string_view> findAttribute(std::u16string_view text, std::u16string_view name, size_t from) {
    AttributeScanner scanner(text);
    return scanner.find(name, from);
}

std::optional<std::u16string_view> findStyleProperty(std::u16string_view style, std::u16string_view name) {
    size_t at = 0;
    for (;; ++at) {
        at = style.find(name, at);
        if (at == std::u16string_view::npos) return std::nullopt;
        // The colon must follow the name directly. In "stroke-width:2;stroke:red" a search for
        // "stroke" passes over the match at 0, which is followed by a hyphen, and takes the one at
        // 15.
        if (at + name.size() < style.size() && style[at + name.size()] == u':') break;
    }
    size_t begin = at + name.size() + 1;
    while (begin < style.size() && isSpace(style[begin])) ++begin;
    size_t end = std::min(style.find(u';', begin), style.size());
    while (end > begin && isSpace(style[end - 1])) --end;
    return style.substr(begin, end - begin);
}

// After a search from 10 that matched at 50, a request from 30 is answered from memory, while one
// from 51 or from 5 searches again. A failed search leaves npos, which also answers later
// positions without a rescan. The reference holds only until the next call, since adding a name
// may move the entries.
AttributeScanner::Entry& AttributeScanner::lookUp(std::u16string_view name, size_t from) {
    Entry* entry = nullptr;
    for (Entry& e : entries_) {
        if (e.name == name) entry = &e;
    }
    // A new entry's defaults look just like a remembered failed search from 0, so without this
    // flag its first search would be skipped.
    const bool known = entry != nullptr;
    if (!entry) {
        entry = &entries_.emplace_back();
        entry->name = name;
    }
    // The remembered match is still the first one at or after `from` when
    // `from` lies between the search start and the match.
    if (known && from >= entry->lastFrom && from <= entry->match) return *entry;
    entry->lastFrom = from;
    entry->numberRead = false;
    entry->match = std::u16string_view::npos;
    entry->value = {};
    if (from >= text_.size()) return *entry;
    // Looks for `name="` without building the pattern: the name, then `="`.
    for (size_t at = from;; ++at) {
        at = text_.find(name, at);
        if (at == std::u16string_view::npos) return *entry;
        // In `<c r="7"/>` the name r is at 3, so the opening quote is expected at 5; the closing
        // one is at 7 and the value is the single character at 6.
        const size_t quote = at + name.size() + 1;
        if (quote < text_.size() && text_[quote - 1] == u'=' && text_[quote] == u'"') {
            const size_t close = text_.find(u'"', quote + 1);
            if (close == std::u16string_view::npos) {
                // No value can be read here or at any later match.
                return *entry;
            }
            entry->match = at;
            entry->value = text_.substr(quote + 1, close - quote - 1);
            return *entry;
        }
    }
}

std::optional<std::u16string_view> AttributeScanner::find(std::u16string_view name, size_t from) {
    const Entry& entry = lookUp(name, from);
    if (entry.match == std::u16string_view::npos) return std::nullopt;
    return entry.value;
}

std::optional<float> AttributeScanner::number(std::u16string_view name, size_t from) {
    Entry& entry = lookUp(name, from);
    if (entry.match == std::u16string_view::npos) return std::nullopt;
    // The flag is separate from the number so that a value holding no number is remembered too,
    // not converted again.
    if (!entry.numberRead) {
        size_t pos = 0;
        entry.number = readFloat(entry.value, pos);
        entry.numberRead = true;
    }
    return entry.number;
}

}  // namespace sorvanta::icons
