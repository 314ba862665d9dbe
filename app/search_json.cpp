/*
 * Decodes the engine's JSON answer into hits in one forward pass. Reader moves a single position
 * through the text: readAll walks the array, readMembers the pairs of one object, and readValue
 * picks the target field by key. Strings become UTF-16, with utf8ToUtf16 converting the unescaped
 * stretches. A failure at any level travels up as false and makes readAll return an empty list, so
 * hits read before the error are not delivered, and a rejected answer looks the same as an empty
 * array.
 */
#include "app/search_json.h"

#include <optional>

namespace sorvanta::app {

std::u16string utf8ToUtf16(std::string_view in) {
    std::u16string out;
    // The byte count is an upper bound for the units: four bytes give at most two units when
    // valid, and each replacement character uses up at least one byte.
    out.reserve(in.size());
    size_t i = 0;
    const size_t n = in.size();
    auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
    while (i < n) {
        const unsigned char b = byte(i);
        if (b < 0x80) {
            out.push_back(char16_t(b));
            ++i;
            continue;
        }
        // Length and the allowed range of the second byte (excludes overlong
        // forms, surrogates and values above U+10FFFF).
        int len = 0;
        unsigned char lo = 0x80, hi = 0xBF;
        uint32_t cp = 0;
        if (b >= 0xC2 && b <= 0xDF) { len = 2; cp = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) {
            len = 3; cp = b & 0x0F;
            // E0 A0 80 is U+0800, the first value that needs three bytes, and ED 9F BF is U+D7FF,
            // the last one before the surrogates.
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4; cp = b & 0x07;
            // F0 90 80 80 is U+10000, the first value that needs four bytes, and F4 8F BF BF is
            // U+10FFFF, the last code point.
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        }
        // A continuation byte without a lead, or a byte that can start no sequence such as C0 or
        // FF, is replaced alone and decoding resumes at the next byte.
        if (len == 0) {
            out.push_back(u'\uFFFD');
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k < size_t(len); ++k) {
            if (i + k >= n) break;
            const unsigned char c = byte(i + k);
            const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
            if (c < min || c > max) break;
            // Each continuation byte adds six bits. For E2 82 AC the value goes from 0x2 to 0x82
            // to 0x20AC, the euro sign.
            cp = (cp << 6) | (c & 0x3F);
        }
        if (k < size_t(len)) {
            // A maximal valid prefix is one replacement character.
            out.push_back(u'\uFFFD');
            // The byte that broke the sequence is not consumed. E2 82 41 gives one replacement
            // character and then "A". As k is at least 1, the loop always advances.
            i += k;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600, whose upper ten bits give D83D and whose lower ten give DE00.
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return out;
}

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    std::vector<JsonHit> readAll() {
        std::vector<JsonHit> hits;
        skipSpace();
        if (!take('[')) return {};
        for (;;) {
            skipSpace();
            if (atEnd()) return hits;  // a missing closing bracket is accepted
            if (take(']')) return hits;  // anything after it is ignored
            if (!take('{')) return {};
            JsonHit hit;
            if (!readMembers(hit)) return {};
            skipSpace();
            if (!take('}')) return {};
            hits.push_back(std::move(hit));
            skipSpace();
            // The result is ignored, so the comma between objects is optional and one before the
            // closing bracket is accepted.
            take(',');
            skipSpace();
        }
    }

private:
    bool atEnd() const { return pos_ >= s_.size(); }
    // Callers must test atEnd first, as there is no bounds check here.
    char peek() const { return s_[pos_]; }
    bool take(char c) {
        if (atEnd() || peek() != c) return false;
        ++pos_;
        return true;
    }
    void skipSpace() {
        while (!atEnd()) {
            const char c = peek();
            if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return;
            ++pos_;
        }
    }

    // Reads members up to, not including, the closing brace. After a comma
    // no whitespace is skipped before the brace test: the engine never
    // writes ", }" and such an answer is rejected.
    bool readMembers(JsonHit& hit) {
        skipSpace();
        for (;;) {
            if (atEnd()) return false;
            if (peek() == '}') return true;
            std::u16string key;
            if (!readString(key)) return false;
            skipSpace();
            if (!take(':')) return false;
            if (!readValue(key, hit)) return false;
            skipSpace();
            // Both outcomes go round the loop, so a missing comma between members is tolerated.
            // Whitespace after a comma is skipped by readString when it looks for the next key.
            if (take(',')) continue;
        }
    }

    // When a key occurs twice in one object, the later value replaces the earlier one.
    bool readValue(const std::u16string& key, JsonHit& hit) {
        if (key == u"name") return readString(hit.name);
        if (key == u"path") return readString(hit.path);
        if (key == u"extension") return readString(hit.extension);
        if (key == u"size") return readNumber(false, hit.size);
        if (key == u"createdUnix") return readSigned(hit.createdUnix);
        if (key == u"modifiedUnix") return readSigned(hit.modifiedUnix);
        if (key == u"changedUnix") return readSigned(hit.changedUnix);
        if (key == u"category") {
            uint64_t v = 0;
            if (!readNumber(false, v)) return false;
            // Only the low 32 bits of the number are kept.
            hit.category = static_cast<uint32_t>(v);
            return true;
        }
        if (key == u"isDirectory") {
            skipSpace();
            // Only the word itself is matched. In "truex" the "x" is left over, and readMembers
            // then rejects it because it does not start a quoted key.
            if (s_.substr(pos_, 4) == "true") { pos_ += 4; hit.isDirectory = true; return true; }
            if (s_.substr(pos_, 5) == "false") { pos_ += 5; hit.isDirectory = false; return true; }
            return false;
        }
        return false;  // a key outside the table rejects the whole answer
    }

    bool readSigned(int64_t& out) {
        uint64_t v = 0;
        if (!readNumber(true, v)) return false;
        // "-5" arrives as 2^64 - 5, which becomes -5 again when converted to the signed type.
        out = static_cast<int64_t>(v);
        return true;
    }

    // Decimal digits accumulated in wrapping 64-bit arithmetic; a signed
    // number may start with one "-". The number ends at the first non-digit.
    bool readNumber(bool allowSign, uint64_t& out) {
        skipSpace();
        const bool negative = allowSign && take('-');
        uint64_t v = 0;
        size_t digits = 0;
        while (!atEnd() && peek() >= '0' && peek() <= '9') {
            v = v * 10 + uint64_t(peek() - '0');
            ++pos_;
            ++digits;
        }
        // At least one digit is required, so a lone "-" fails. For "1.5" this call returns 1, and
        // the "." left behind makes readMembers fail.
        if (digits == 0) return false;
        out = negative ? uint64_t(0) - v : v;
        return true;
    }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    bool readString(std::u16string& out) {
        skipSpace();
        if (!take('"')) return false;
        out.clear();
        for (;;) {
            if (atEnd()) return false;
            const char c = peek();
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c == '\\') {
                ++pos_;
                if (atEnd()) return false;
                const char e = peek();
                ++pos_;
                switch (e) {
                case '"': out.push_back(u'"'); break;
                case '/': out.push_back(u'/'); break;
                case '\\': out.push_back(u'\\'); break;
                case 'b': out.push_back(u'\b'); break;
                case 'f': out.push_back(u'\f'); break;
                case 'n': out.push_back(u'\n'); break;
                case 'r': out.push_back(u'\r'); break;
                case 't': out.push_back(u'\t'); break;
                case 'u': {
                    // The position never passes the end of the text, so this subtraction cannot
                    // wrap. Fewer than four remaining characters reject the string.
                    if (s_.size() - pos_ < 4) return false;
                    unsigned unit = 0;
                    for (int k = 0; k < 4; ++k) {
                        const int h = hexValue(s_[pos_ + k]);
                        if (h < 0) return false;
                        // Each digit shifts the earlier ones up by four bits: 0041 ends as 4 * 16
                        // + 1 = 65, the letter "A".
                        unit = unit * 16 + unsigned(h);
                    }
                    pos_ += 4;
                    // One code unit each: two escapes make a surrogate pair.
                    out.push_back(char16_t(unit));
                    break;
                }
                default: return false;
                }
                continue;
            }
            // The stretch up to the next quote or backslash is converted in one piece. Those two
            // bytes never occur inside a multi-byte UTF-8 sequence, so the cut cannot split a
            // character, and the stretch holds at least the current byte.
            const size_t start = pos_;
            while (!atEnd() && peek() != '"' && peek() != '\\') ++pos_;
            out += utf8ToUtf16(s_.substr(start, pos_ - start));
        }
    }

    // The view does not own the text, which must stay alive while the reader runs.
    std::string_view s_;
    size_t pos_ = 0;
};

}  // namespace

std::vector<JsonHit> parseSearchResults(std::string_view utf8) {
    return Reader(utf8).readAll();
}

}  // namespace sorvanta::app
