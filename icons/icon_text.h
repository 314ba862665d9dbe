// Text scanning shared by the SVG and XAML readers. The readers are not XML
// parsers: they look for fixed tag openings and find attributes by searching
// for `name="`, which is what the icon files written by the drawing tools
// need and no more.
//
// Threading: pure functions; an AttributeScanner belongs to one thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::icons {

// Icon files are a few kilobytes; anything larger is refused unread.
inline constexpr size_t kMaxIconFileBytes = size_t{1} << 20;

// Path text and points kept by one icon, together, at most. Because the
// attribute search runs into later elements, many elements can share one
// long value; each would keep its own copy and the renderer would re-read
// every copy at every paint. Shapes beyond the budget are dropped.
inline constexpr size_t kMaxIconDataUnits = size_t{1} << 20;

// One icon's share of kMaxIconDataUnits.
class IconDataBudget {
public:
    // Takes `units` when they fit in what is left; false, taking nothing,
    // when they do not.
    bool spend(size_t units) {
        if (units > kMaxIconDataUnits - spent_) return false;
        spent_ += units;
        return true;
    }

private:
    size_t spent_ = 0;
};

// The whole file as UTF-16: a leading UTF-8 byte-order mark is dropped and
// each ill-formed UTF-8 sequence becomes U+FFFD. Empty when the file cannot
// be opened, is not a regular file (a FIFO never blocks the caller), is
// empty, or is larger than kMaxIconFileBytes.
std::u16string readIconText(const std::filesystem::path& path);

// The decoding step of readIconText, for bytes already in memory.
std::u16string decodeIconText(std::string_view bytes);

// Converts the longest decimal number (optional sign, digits, optional
// fraction, optional exponent) at `pos` after skipping whitespace, and moves
// `pos` past it. nullopt, with `pos` unchanged, when nothing converts.
// Overflow gives ±infinity and underflow 0, as the C library does.
std::optional<float> readFloat(std::u16string_view text, size_t& pos);

// The value of the first `name="..."` at or after `from`, searching to the
// end of the whole text (so an element's missing attribute may be taken from
// a later element, and `x` is also found inside `rx="`). The value runs to
// the next double quote; nullopt when either search fails. The view points
// into `text`.
std::optional<std::u16string_view> findAttribute(std::u16string_view text, std::u16string_view name, size_t from);

// The value of the first `name:` in a style text, after the colon's
// following whitespace and up to the next ';' or the end, trailing
// whitespace removed. Present and empty for "fill:;".
std::optional<std::u16string_view> findStyleProperty(std::u16string_view style, std::u16string_view name);

// findAttribute for a forward scan over one text: a reader asks for the same
// few names at ever later positions, and on hostile input (thousands of
// elements lacking an attribute that a late element has) plain searching
// would rescan the rest of the text for every element. The scanner remembers
// each name's last match, so the whole scan stays linear in the text, and
// converts each distinct number value once.
class AttributeScanner {
public:
    explicit AttributeScanner(std::u16string_view text) : text_(text) {}

    // Same answer as findAttribute(text, name, from). `name` must outlive
    // the scanner (a literal).
    std::optional<std::u16string_view> find(std::u16string_view name, size_t from);
    // readFloat of the value found by find(name, from) from its start;
    // nullopt when the attribute is absent or holds no number.
    std::optional<float> number(std::u16string_view name, size_t from);

private:
    struct Entry {
        std::u16string_view name;
        size_t lastFrom = 0;
        size_t match = std::u16string_view::npos;  // first match at or after lastFrom
        std::u16string_view value;
        bool numberRead = false;
        std::optional<float> number;
    };
    Entry& lookUp(std::u16string_view name, size_t from);

    std::u16string_view text_;
    std::vector<Entry> entries_;
};

// The result of `compute` for the last value seen, computed again only for
// another value (another place in the text): elements sharing one attribute
// value then cost one computation instead of one each.
template <class T>
class ValueMemo {
public:
    template <class Compute>
    const T& get(std::u16string_view value, Compute compute) {
        if (!valid_ || value.data() != key_.data() || value.size() != key_.size()) {
            result_ = compute(value);
            key_ = value;
            valid_ = true;
        }
        return result_;
    }

private:
    bool valid_ = false;
    std::u16string_view key_;
    T result_{};
};

}  // namespace sorvanta::icons
