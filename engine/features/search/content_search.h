// Content search: does a file's text contain a needle? The file is read from
// the start in 256 KiB chunks, each chunk decoded to UTF-16 (ANSI, UTF-8 or
// UTF-16 little/big-endian, or chosen by a sniff of the first 4096 bytes),
// folded to lower case (A to Z only) and searched, with the end of each chunk
// carried over so a needle across a chunk border is found. The answer is only
// yes or no: every failure is a silent no.
//
// Threading: safe from any thread. Each thread keeps its own read buffers,
// allocated on its first content search and reused until it ends; a call
// never shares them with another thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta {

// How file bytes become text; chosen by the query's content prefix.
enum class ContentEncoding : uint8_t { None = 0, Auto = 1, Ansi = 2, Utf8 = 3, Utf16 = 4, Utf16Be = 5 };

// True when the file at `path` contains `needle` (already lower-cased, A to Z
// only). False when it does not, for every failure (missing, unreadable, not
// a regular file, non-text under Auto), for an encoding outside the enum's
// Auto..Utf16Be, and as soon as `ticket` no longer equals searchGeneration().
// An empty needle is true.
bool contentMatches(std::u16string_view path, std::u16string_view needle, ContentEncoding encoding, uint64_t ticket);

// Searches one decoded chunk: lower-cases it, looks for `needle` in `carry`
// followed by the chunk, and leaves in `carry` the last (needle length - 1)
// units of that joined text for the next chunk. True when found.
bool searchChunk(std::u16string_view chunk, std::u16string& carry, std::u16string_view needle);

// Where the decoders read their bytes: an open file, or memory for tests and
// fuzzing. Reads always start again from the beginning after rewind().
class ContentSource {
public:
    virtual ~ContentSource() = default;
    // Back to the first byte; false on failure.
    virtual bool rewind() = 0;
    // Up to `capacity` bytes into `buffer`: the count, 0 at the end, -1 on failure.
    virtual long long read(unsigned char* buffer, size_t capacity) = 0;
};

// Bytes held in memory, handed out in reads no longer than the given chunk
// sizes (used in turn, repeating; zero sizes are taken as one byte), so a
// test can place a chunk border anywhere.
class MemoryContentSource final : public ContentSource {
public:
    explicit MemoryContentSource(std::string_view bytes, std::vector<size_t> chunkSizes = {});
    bool rewind() override;
    long long read(unsigned char* buffer, size_t capacity) override;

private:
    std::string_view bytes_;
    std::vector<size_t> chunkSizes_;
    size_t position_ = 0;
    size_t nextChunk_ = 0;
};

// The single decoders, each reading `source` from its beginning.
enum class ContentDecoder : uint8_t { Ansi, Utf8, Utf16Le, Utf16Be };
bool decoderFindsNeedle(ContentDecoder decoder, ContentSource& source, std::u16string_view needle, uint64_t ticket);

// contentMatches on an already opened source: the decoder `encoding` picks,
// or for Auto the sniff and what it decides.
bool sourceMatches(ContentSource& source, std::u16string_view needle, ContentEncoding encoding, uint64_t ticket);

// The sniff's verdict on the first bytes of a file (at most 4096).
enum class SniffResult : uint8_t { Text, Utf16Le, Utf16Be, NonText };
SniffResult sniffContent(const unsigned char* bytes, size_t count);

}  // namespace sorvanta
