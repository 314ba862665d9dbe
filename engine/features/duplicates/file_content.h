// Reading candidate files for the duplicate finder: the hash of a file's
// size, head and tail, the hash of its whole content, and the byte-by-byte
// comparison of two files.
//
// Threading: each function works on files of its own and on the buffers it
// is given; one ContentBuffers belongs to one thread at a time. The scan
// state is only read (its stop request), so any number of threads may run
// these at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "engine/features/duplicates/duplicate_scan_state.h"
#include "platform/memory_hints.h"

namespace sorvanta {

// Bytes hashed at each end of a file by partialHash.
constexpr size_t kPartialHashBlock = 64 * 1024;
// Bytes read at a time for whole-content hashes and comparisons.
constexpr size_t kContentBlock = 256 * 1024;
// Bytes of a compared file held back unhashed until the comparison shows
// that some file equals it (see compareWithFirst).
constexpr size_t kHeldContent = 8 * 1024 * 1024;

// One thread's read buffers, allocated on first use and freed with the
// object: 64 KiB for partial hashes, two blocks for whole-content work, and
// the held-back start of a compared file.
class ContentBuffers {
public:
    uint8_t* partial();
    uint8_t* first();
    uint8_t* second();
    uint8_t* held();

private:
    std::unique_ptr<uint8_t[]> partial_;
    std::unique_ptr<uint8_t[]> first_;
    std::unique_ptr<uint8_t[]> second_;
    platform::LargeBlock held_;
};

// FNV-1a of the 8 bytes of `size` (least significant first), then of the
// first min(size, 64 KiB) bytes of the file, then, when the file is longer,
// of its last 64 KiB. False when the file cannot be opened or any of those
// bytes cannot be read (a file that shrank below `size` included).
bool partialHash(std::u16string_view path, uint64_t size, ContentBuffers& buffers, uint64_t& hash);

// FNV-1a of the whole content, from the offset basis, read to the end.
// False when the file cannot be opened or read, or a stop was requested.
bool fullHash(std::u16string_view path, const DuplicateScanState& state, ContentBuffers& buffers, uint64_t& hash);

// How one file compared with the first file of compareWithFirst.
enum class Match : uint8_t {
    Equal,       // same length, same bytes
    Different,   // or not known: `first` became unreadable before the answer
    Unreadable,  // could not be opened or read
};

enum class ComparisonEnd {
    Done,             // every file of `others` has its answer
    FirstUnreadable,  // `first` could not be opened or read: no answers
    Cancelled,        // a stop was requested: no answers
};

// Compares `first` with every file of `others` at once, block by block:
// `first` is read once however many files it is compared with, and reading
// stops when none of them still agrees. When `firstHash` is given, the bytes
// of `first` are hashed (from the offset basis); after Done with at least one
// Equal it holds the full content hash, else it is meaningless. The first
// kHeldContent bytes are hashed only once some file is known to equal
// `first`, so files that agree at both ends but differ further in cost no
// hashing unless they are long.
// Keeps `others.size() + 1` files open at a time.
ComparisonEnd compareWithFirst(std::u16string_view first, const std::vector<std::u16string_view>& others,
                               const DuplicateScanState& state, ContentBuffers& buffers, std::vector<Match>& matches,
                               uint64_t* firstHash = nullptr);

}  // namespace sorvanta
