#include "engine/search/content_search.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/search/query_parser.h"
#include "engine/search/search_generation.h"
#include "platform/file_reader.h"
#include "platform/text_encoding.h"

namespace sorvanta {

namespace {

// One read per 256 KiB: large sequential reads keep the per-call overhead of
// the system negligible, and the buffer still fits the cache of one core.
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

// `text` holds the carry, then from `chunkStart` the units just decoded.
// Folds the new units, searches the whole, and on a miss keeps only the last
// (needle length - 1) units as the next carry.
bool searchDecoded(std::u16string& text, size_t chunkStart, std::u16string_view needle) {
    for (size_t i = chunkStart; i < text.size(); ++i) text[i] = lowerAsciiUnit(text[i]);
    if (text.size() >= needle.size() && std::u16string_view(text).find(needle) != std::u16string_view::npos) {
        return true;
    }
    const size_t keep = needle.empty() ? 0 : needle.size() - 1;
    if (text.size() > keep) text.erase(0, text.size() - keep);
    return false;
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
        const size_t chunkStart = text.size();
        platform::appendWindows1252AsUtf16(asChars(readArea, static_cast<size_t>(count)), text);
        if (searchDecoded(text, chunkStart, needle)) return true;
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
            const size_t chunkStart = text.size();
            platform::appendUtf8AsUtf16(asChars(readArea - held, held), text);
            return searchDecoded(text, chunkStart, needle);
        }
        const unsigned char* const data = readArea - held;
        const size_t size = held + static_cast<size_t>(count);
        const size_t keep = unfinishedUtf8Tail(data, size);
        const size_t chunkStart = text.size();
        platform::appendUtf8AsUtf16(asChars(data, size - keep), text);
        dropLeadingMark(text, chunkStart, atStart);
        if (searchDecoded(text, chunkStart, needle)) return true;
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
        // Units are taken as they are; a lone surrogate stays.
        if (bigEndian) {
            for (size_t i = 0; i < units; ++i) to[i] = static_cast<char16_t>(data[2 * i] << 8 | data[2 * i + 1]);
        } else {
            for (size_t i = 0; i < units; ++i) to[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
        }
        dropLeadingMark(text, chunkStart, atStart);
        if (searchDecoded(text, chunkStart, needle)) return true;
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
    return searchDecoded(carry, chunkStart, needle);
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
