/*
 * Turns JSON text into a tree of JsonValue by recursive descent. parseJson clears the result and
 * hands the text to a Parser, which reads one value and accepts only white space after it. The
 * first character of a value picks its reader, and arrays and objects recurse for what they hold.
 * The readers share one cursor, and a false return unwinds to the top, where the cursor position
 * goes into the error text. Callers then walk the tree by key, a missing key giving a null value.
 */
#include "json_reader.h"

#include <cstdlib>

namespace sorvanta_cli {

namespace {

// Documents nest a few levels; anything deeper is not one of the engine's.
constexpr int kMaxDepth = 64;

// Holds a view, not a copy, so the text must outlive the parser. The cursor is never reset, so one
// instance reads one document.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {}

    bool document(JsonValue& out, std::string& error) {
        if (!value(out, 0)) {
            // The offset is where reading stopped: "[1 2]" fails at 3, where a comma or bracket
            // was due.
            error = "invalid JSON at offset " + std::to_string(pos_);
            return false;
        }
        skipSpace();
        if (pos_ != s_.size()) {
            error = "trailing text at offset " + std::to_string(pos_);
            return false;
        }
        return true;
    }

private:
    void skipSpace() {
        while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }
    // Looks at the word alone, not at what follows: "truex" matches here and is then refused by
    // document as trailing text at offset 4.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    bool value(JsonValue& out, int depth) {
        // Bounds the recursion, and with it the stack used, since each nested array or object adds
        // calls.
        if (depth > kMaxDepth) return false;
        skipSpace();
        if (pos_ >= s_.size()) return false;
        const char c = s_[pos_];
        if (c == '{') return object(out, depth);
        if (c == '[') return array(out, depth);
        if (c == '"') {
            out.kind = JsonValue::Kind::String;
            return string(out.text);
        }
        if (c == 't' || c == 'f') {
            out.kind = JsonValue::Kind::Bool;
            out.boolean = c == 't';
            return literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') {
            out.kind = JsonValue::Kind::Null;
            return literal("null");
        }
        // No check for a digit is needed here: number fails when it consumes nothing, which
        // catches stray characters such as "x" or "]".
        return number(out);
    }

    // Gathers the characters a number may contain without checking their order, then lets strtod
    // judge the result.
    bool number(JsonValue& out) {
        const size_t start = pos_;
        if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
        while (pos_ < s_.size() && ((s_[pos_] >= '0' && s_[pos_] <= '9') || s_[pos_] == '.' || s_[pos_] == 'e' ||
                                    s_[pos_] == 'E' || s_[pos_] == '+' || s_[pos_] == '-')) {
            ++pos_;
        }
        if (pos_ == start) return false;
        out.kind = JsonValue::Kind::Number;
        // The copy also gives strtod the terminating NUL that a view into the text does not
        // guarantee.
        out.numberText = std::string(s_.substr(start, pos_ - start));
        char* end = nullptr;
        out.number = std::strtod(out.numberText.c_str(), &end);
        // strtod must have used the whole text: for "1-2" it stops at the minus sign, so the value
        // is refused.
        return end != nullptr && *end == '\0';
    }

    // Encodes one code point in one to four bytes, six bits per continuation byte: U+20AC becomes
    // E2 82 AC. Surrogates must be dealt with before the call, as nothing here stops them.
    static void appendUtf8(std::string& out, unsigned long cp) {
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }

    // Moves the cursor even when it fails, so a caller that wants to go on must restore it.
    bool hex4(unsigned long& out) {
        if (pos_ + 4 > s_.size()) return false;
        out = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = s_[pos_++];
            out <<= 4;
            if (h >= '0' && h <= '9') out |= h - '0';
            else if (h >= 'a' && h <= 'f') out |= h - 'a' + 10;
            else if (h >= 'A' && h <= 'F') out |= h - 'A' + 10;
            else return false;
        }
        return true;
    }

    // Expects the cursor on the opening quote; on success it ends just past the closing one.
    bool string(std::string& out) {
        ++pos_;  // opening quote
        out.clear();
        while (pos_ < s_.size()) {
            const char c = s_[pos_++];
            if (c == '"') return true;
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= s_.size()) return false;
            const char e = s_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    unsigned long cp = 0;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xD800 && cp <= 0xDBFF && s_.substr(pos_, 2) == "\\u") {
                        const size_t save = pos_;
                        pos_ += 2;
                        unsigned long low = 0;
                        if (hex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
                            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                        } else {
                            // Steps back so that the loop decodes the second escape on its own;
                            // the unpaired first half becomes U+FFFD below.
                            pos_ = save;
                        }
                    }
                    // A lone \udc80..\udcff is a byte of a name that is not
                    // UTF-8: the byte itself, so the name is whole again.
                    if (cp >= 0xDC80 && cp <= 0xDCFF) {
                        out.push_back(static_cast<char>(cp - 0xDC00));
                        break;
                    }
                    // UTF-8 has no form for surrogates, so those left over become the replacement
                    // character.
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
                    appendUtf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
        return false;
    }

    bool array(JsonValue& out, int depth) {
        ++pos_;
        out.kind = JsonValue::Kind::Array;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == ']') {
            ++pos_;
            return true;
        }
        for (;;) {
            out.items.emplace_back();
            // After a comma the loop comes back here and needs another value, so "[1,]" fails; the
            // empty array is therefore handled before the loop.
            if (!value(out.items.back(), depth + 1)) return false;
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == ']') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    bool object(JsonValue& out, int depth) {
        ++pos_;
        out.kind = JsonValue::Kind::Object;
        skipSpace();
        if (pos_ < s_.size() && s_[pos_] == '}') {
            ++pos_;
            return true;
        }
        for (;;) {
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skipSpace();
            if (pos_ >= s_.size() || s_[pos_] != ':') return false;
            ++pos_;
            // The value is parsed in place inside the map, which orders members by key rather than
            // by their place in the text.
            if (!value(out.members[key], depth + 1)) return false;
            skipSpace();
            if (pos_ >= s_.size()) return false;
            if (s_[pos_] == ',') {
                ++pos_;
                continue;
            }
            if (s_[pos_] == '}') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

const JsonValue& JsonValue::operator[](const std::string& key) const {
    // One shared null lives until the program ends, so the returned reference stays valid and
    // lookups can be chained through absent keys.
    static const JsonValue kNull;
    const auto it = members.find(key);
    return it == members.end() ? kNull : it->second;
}

bool parseJson(std::string_view text, JsonValue& out, std::string& error) {
    // The readers set only the fields of the kind they find, so leftovers of an earlier result
    // must go first. After a failure, out may hold a partly built tree.
    out = JsonValue();
    return Parser(text).document(out, error);
}

}  // namespace sorvanta_cli
