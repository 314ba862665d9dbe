#include "engine/features/search/content_search.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/features/search/query_parser.h"
#include "engine/core/search_generation.h"
#include "platform/file_reader.h"
#include "platform/text_encoding.h"

namespace sorvanta {

namespace {

// One read per 256 KiB: large sequential reads keep the per-call cost of the
// system negligible against decoding and searching.
constexpr size_t kReadSize = 262144;
constexpr size_t kSniffSize = 4096;
// Room before the read area for the bytes a decoder holds back from the
// previous read (at most 3 of an unfinished UTF-8 sequence, or the odd byte
// of a UTF-16 unit), so that joining them to the next read copies nothing.
constexpr size_t kHeadroom = 4;

enum BufferSlot { kAnsiBuffer, kUtf8Buffer, kUtf16Buffer, kBufferSlots };

// The decoder's per-thread byte buffer: kHeadroom + kReadSize bytes,
// allocated on the thread's first use of that decoder and kept until the
// thread ends.
unsigned char* threadBuffer(BufferSlot slot) {
    thread_local std::unique_ptr<unsigned char[]> buffers[kBufferSlots];
    auto& buffer = buffers[slot];
    if (!buffer) buffer = std::make_unique_for_overwrite<unsigned char[]>(kHeadroom + kReadSize);
    return buffer.get();
}

// The per-thread decoded text: the carry followed by the current chunk.
// Reusing it keeps a search free of allocations once it has grown to one
// decoded chunk.
std::u16string& threadText() {
    thread_local std::u16string text;
    text.clear();
    return text;
}

// Where `needle` (not empty) starts in `text`, or npos. Looks at 8 positions
// per step for the needle's first and last units together (one pair of
// vector compares instead of a compare per unit) and confirms candidates in
// full; with prose this keeps the search well below the decoding cost
// (bench/content_search_bench.cpp).
size_t findNeedle(std::u16string_view text, std::u16string_view needle) {
    const size_t length = needle.size();
    if (text.size() < length) return std::u16string_view::npos;
    const size_t positions = text.size() - length + 1;
    const char16_t first = needle.front(), last = needle.back();
    const auto matchesAt = [&](size_t i) {
        return text[i] == first && text[i + length - 1] == last &&
               std::char_traits<char16_t>::compare(text.data() + i + 1, needle.data() + 1,
                                                   length > 2 ? length - 2 : 0) == 0;
    };
    using Units = uint16_t __attribute__((vector_size(16)));
    Units firsts, lasts;
    for (int k = 0; k < 8; ++k) {
        firsts[k] = first;
        lasts[k] = last;
    }
    size_t i = 0;
    for (; i + 8 <= positions; i += 8) {
        Units heads, tails;
        std::memcpy(&heads, text.data() + i, sizeof heads);
        std::memcpy(&tails, text.data() + i + length - 1, sizeof tails);
        const auto candidates = (heads == firsts) & (tails == lasts);
        uint64_t halves[2];
        std::memcpy(halves, &candidates, sizeof halves);
        if ((halves[0] | halves[1]) == 0) continue;
        for (size_t k = i; k < i + 8; ++k) {
            if (matchesAt(k)) return k;
        }
    }
    for (; i < positions; ++i) {
        if (matchesAt(i)) return i;
    }
    return std::u16string_view::npos;
}

// `text` holds the carry, then the units just decoded, already folded.
// Searches it and on a miss keeps only the last (needle length - 1) units as
// the next carry.
bool searchFolded(std::u16string& text, std::u16string_view needle) {
    if (needle.empty()) return true;
    if (findNeedle(text, needle) != std::u16string_view::npos) return true;
    const size_t keep = needle.size() - 1;
    if (text.size() > keep) text.erase(0, text.size() - keep);
    return false;
}

// Length of the run of ASCII bytes at the start of `p`, 8 bytes per step.
size_t asciiRunLength(const unsigned char* p, size_t size) {
    size_t n = 0;
    for (; n + 8 <= size; n += 8) {
        uint64_t word;
        std::memcpy(&word, p + n, sizeof word);
        if ((word & 0x8080808080808080ull) != 0) break;
    }
    while (n < size && p[n] < 0x80) ++n;
    return n;
}

// Widens ASCII bytes to units, folding A to Z; 16 bytes per step in vector
// registers whatever the optimisation level.
void widenFoldedAscii(const unsigned char* from, size_t count, char16_t* to) {
    using Bytes = uint8_t __attribute__((vector_size(16)));
    using Units = uint16_t __attribute__((vector_size(32)));
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        Bytes bytes;
        std::memcpy(&bytes, from + i, sizeof bytes);
        const Bytes isUpper = reinterpret_cast<Bytes>(bytes - 'A' < 26);  // 0xFF where A to Z
        const Units units = __builtin_convertvector(bytes + (isUpper & 32), Units);
        std::memcpy(to + i, &units, sizeof units);
    }
    for (; i < count; ++i) to[i] = lowerAsciiUnit(from[i]);
}

// Appends `bytes` decoded and folded. Runs of ASCII bytes, the bulk of most
// text, are widened and folded directly; each run of other bytes goes to
// `convert` (UTF-8 or Windows-1252). No ASCII byte belongs to a multi-byte
// sequence and no other byte decodes to A to Z, so the result equals
// converting the whole and folding it.
void appendFolded(std::string_view bytes, std::u16string& text, void (*convert)(std::string_view, std::u16string&)) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t size = bytes.size();
    size_t i = 0;
    while (i < size) {
        const size_t ascii = asciiRunLength(p + i, size - i);
        if (ascii != 0) {
            const size_t start = text.size();
            text.resize(start + ascii);
            widenFoldedAscii(p + i, ascii, text.data() + start);
            i += ascii;
        }
        size_t end = i;
        while (end < size && p[end] >= 0x80) ++end;
        if (end > i) convert(bytes.substr(i, end - i), text);
        i = end;
    }
}

// Drops a byte-order mark at the very start of the decoded text. `atStart`
// stays set until the text has its first unit, so a mark split over two
// reads is still recognised.
void dropLeadingMark(std::u16string& text, size_t chunkStart, bool& atStart) {
    if (!atStart || text.size() == chunkStart) return;
    if (text[chunkStart] == 0xFEFF) text.erase(chunkStart, 1);
    atStart = false;
}

bool isUtf8Lead(unsigned char byte) {
    return (byte & 0xE0) == 0xC0 || (byte & 0xF0) == 0xE0 || (byte & 0xF8) == 0xF0;
}

// Bytes a lead byte's sequence has in all (2 to 4), 0 for anything else.
size_t utf8SequenceLength(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 0;
}

// How many bytes at the end of `data` (size >= 1) form a UTF-8 sequence the
// next read may still complete; they are held back and decoded whole.
size_t unfinishedUtf8Tail(const unsigned char* data, size_t size) {
    size_t continuation = 0;
    while (continuation < 3 && continuation < size && (data[size - 1 - continuation] & 0xC0) == 0x80) {
        ++continuation;
    }
    if (continuation == 0) return isUtf8Lead(data[size - 1]) ? 1 : 0;
    if (continuation == size) return size;
    return utf8SequenceLength(data[size - 1 - continuation]) > continuation + 1 ? continuation + 1 : 0;
}

std::string_view asChars(const unsigned char* bytes, size_t count) {
    return {reinterpret_cast<const char*>(bytes), count};
}

bool ansiFinds(ContentSource& source, std::u16string_view needle, uint64_t ticket) {
    unsigned char* const readArea = threadBuffer(kAnsiBuffer) + kHeadroom;
    std::u16string& text = threadText();
    if (!source.rewind()) return false;
    for (;;) {
        if (searchSuperseded(ticket)) return false;
        const long long count = source.read(readArea, kReadSize);
        if (count <= 0) return false;
        appendFolded(asChars(readArea, static_cast<size_t>(count)), text, platform::appendWindows1252AsUtf16);
        if (searchFolded(text, needle)) return true;
    }
}

bool utf8Finds(ContentSource& source, std::u16string_view needle, uint64_t ticket) {
    unsigned char* const readArea = threadBuffer(kUtf8Buffer) + kHeadroom;
    std::u16string& text = threadText();
    if (!source.rewind()) return false;
    size_t held = 0;  // bytes just before readArea, held back from the last read
    bool atStart = true;
    for (;;) {
        if (searchSuperseded(ticket)) return false;
        const long long count = source.read(readArea, kReadSize);
        if (count < 0) return false;
        if (count == 0) {
            // An unfinished sequence at the end of the file: decoded on its own
            // (it gives U+FFFD).
            if (held == 0) return false;
            appendFolded(asChars(readArea - held, held), text, platform::appendUtf8TextAsUtf16);
            return searchFolded(text, needle);
        }
        const unsigned char* const data = readArea - held;
        const size_t size = held + static_cast<size_t>(count);
        const size_t keep = unfinishedUtf8Tail(data, size);
        const size_t chunkStart = text.size();
        appendFolded(asChars(data, size - keep), text, platform::appendUtf8TextAsUtf16);
        dropLeadingMark(text, chunkStart, atStart);
        if (searchFolded(text, needle)) return true;
        std::memmove(readArea - keep, data + size - keep, keep);
        held = keep;
    }
}

bool utf16Finds(ContentSource& source, std::u16string_view needle, uint64_t ticket, bool bigEndian) {
    unsigned char* const readArea = threadBuffer(kUtf16Buffer) + kHeadroom;
    std::u16string& text = threadText();
    if (!source.rewind()) return false;
    size_t pending = 0;  // 1 when the byte before readArea starts a unit
    bool atStart = true;
    for (;;) {
        if (searchSuperseded(ticket)) return false;
        const long long count = source.read(readArea, kReadSize);
        if (count <= 0) return false;  // an odd byte at the end is dropped
        const unsigned char* data = readArea - pending;
        const size_t size = pending + static_cast<size_t>(count);
        const size_t units = size / 2;
        const size_t chunkStart = text.size();
        text.resize(chunkStart + units);
        char16_t* to = text.data() + chunkStart;
        // Units are taken as they are (a lone surrogate stays), folded at once.
        if (bigEndian) {
            for (size_t i = 0; i < units; ++i) {
                to[i] = lowerAsciiUnit(static_cast<char16_t>(data[2 * i] << 8 | data[2 * i + 1]));
            }
        } else {
            for (size_t i = 0; i < units; ++i) {
                to[i] = lowerAsciiUnit(static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8));
            }
        }
        dropLeadingMark(text, chunkStart, atStart);
        if (searchFolded(text, needle)) return true;
        pending = size % 2;
        if (pending != 0) readArea[-1] = data[size - 1];
    }
}

// Reads up to `capacity` bytes from the start, across short reads.
long long readPrefix(ContentSource& source, unsigned char* buffer, size_t capacity) {
    size_t done = 0;
    while (done < capacity) {
        const long long count = source.read(buffer + done, capacity - done);
        if (count < 0) return -1;
        if (count == 0) break;
        done += static_cast<size_t>(count);
    }
    return static_cast<long long>(done);
}

// A regular file opened for content search.
class FileContentSource final : public ContentSource {
public:
    bool open(std::u16string_view path) { return file_.open(path); }
    bool rewind() override { return file_.seek(0); }
    long long read(unsigned char* buffer, size_t capacity) override { return file_.read(buffer, capacity); }

private:
    platform::ReadableFile file_;
};

bool isKnownEncoding(ContentEncoding encoding) {
    return encoding >= ContentEncoding::Auto && encoding <= ContentEncoding::Utf16Be;
}

}  // namespace

bool searchChunk(std::u16string_view chunk, std::u16string& carry, std::u16string_view needle) {
    const size_t chunkStart = carry.size();
    carry.append(chunk);
    for (size_t i = chunkStart; i < carry.size(); ++i) carry[i] = lowerAsciiUnit(carry[i]);
    return searchFolded(carry, needle);
}

MemoryContentSource::MemoryContentSource(std::string_view bytes, std::vector<size_t> chunkSizes)
    : bytes_(bytes), chunkSizes_(std::move(chunkSizes)) {}

bool MemoryContentSource::rewind() {
    position_ = 0;
    nextChunk_ = 0;
    return true;
}

long long MemoryContentSource::read(unsigned char* buffer, size_t capacity) {
    size_t count = std::min(capacity, bytes_.size() - position_);
    if (!chunkSizes_.empty()) {
        count = std::min(count, std::max<size_t>(chunkSizes_[nextChunk_], 1));
        nextChunk_ = (nextChunk_ + 1) % chunkSizes_.size();
    }
    std::memcpy(buffer, bytes_.data() + position_, count);
    position_ += count;
    return static_cast<long long>(count);
}

bool decoderFindsNeedle(ContentDecoder decoder, ContentSource& source, std::u16string_view needle, uint64_t ticket) {
    switch (decoder) {
        case ContentDecoder::Ansi: return ansiFinds(source, needle, ticket);
        case ContentDecoder::Utf8: return utf8Finds(source, needle, ticket);
        case ContentDecoder::Utf16Le: return utf16Finds(source, needle, ticket, false);
        case ContentDecoder::Utf16Be: return utf16Finds(source, needle, ticket, true);
    }
    return false;
}

SniffResult sniffContent(const unsigned char* bytes, size_t count) {
    if (count >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) return SniffResult::Text;
    if (count >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE) return SniffResult::Utf16Le;
    if (count >= 2 && bytes[0] == 0xFE && bytes[1] == 0xFF) return SniffResult::Utf16Be;
    size_t evenZeros = 0, oddZeros = 0, controls = 0;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char byte = bytes[i];
        if (byte == 0) {
            ++((i % 2 == 0) ? evenZeros : oddZeros);
        } else if ((byte >= 0x01 && byte <= 0x08) || (byte >= 0x0E && byte <= 0x1F)) {
            ++controls;  // tab, line feed, vertical tab, form feed, carriage return are text
        }
    }
    const size_t threshold = std::max<size_t>(count / 8, 4);
    if (oddZeros >= threshold && oddZeros >= 4 * evenZeros) return SniffResult::Utf16Le;
    if (evenZeros >= threshold && evenZeros >= 4 * oddZeros) return SniffResult::Utf16Be;
    if (evenZeros + oddZeros >= std::max<size_t>(count / 10, 8) || 5 * controls > count) return SniffResult::NonText;
    return SniffResult::Text;
}

bool sourceMatches(ContentSource& source, std::u16string_view needle, ContentEncoding encoding, uint64_t ticket) {
    if (needle.empty()) return true;
    switch (encoding) {
        case ContentEncoding::Ansi: return ansiFinds(source, needle, ticket);
        case ContentEncoding::Utf8: return utf8Finds(source, needle, ticket);
        case ContentEncoding::Utf16: return utf16Finds(source, needle, ticket, false);
        case ContentEncoding::Utf16Be: return utf16Finds(source, needle, ticket, true);
        case ContentEncoding::Auto: break;
        default: return false;
    }
    unsigned char sniff[kSniffSize];
    const long long count = readPrefix(source, sniff, sizeof sniff);
    if (count < 0 || searchSuperseded(ticket)) return false;
    switch (sniffContent(sniff, static_cast<size_t>(count))) {
        case SniffResult::Utf16Le: return utf16Finds(source, needle, ticket, false);
        case SniffResult::Utf16Be: return utf16Finds(source, needle, ticket, true);
        case SniffResult::NonText: return false;
        case SniffResult::Text: break;
    }
    // Text: UTF-8 first; what is not well-formed UTF-8 may be ANSI text.
    return utf8Finds(source, needle, ticket) || ansiFinds(source, needle, ticket);
}

bool contentMatches(std::u16string_view path, std::u16string_view needle, ContentEncoding encoding, uint64_t ticket) {
    if (needle.empty()) return true;
    if (searchSuperseded(ticket) || !isKnownEncoding(encoding)) return false;
    // Only regular files open: a FIFO or device is refused without blocking.
    FileContentSource file;
    if (!file.open(path)) return false;
    return sourceMatches(file, needle, encoding, ticket);
}

}  // namespace sorvanta
