/*
 * Reads file contents for duplicate detection in three ways: a hash of the size with the first and
 * last block, a hash of the whole content, and a block-by-block comparison of two files. All three
 * read into the blocks of a caller's ContentBuffers, allocated on first use and then reused, so
 * two calls must not use one such object at the same time. A hash is handed out only on success;
 * on failure the caller's variable keeps its old value.
 */
#include "engine/duplicates/file_content.h"

#include <cstring>

#include "engine/duplicates/fnv_hash.h"
#include "platform/file_reader.h"

namespace sorvanta {

namespace {

// `bytes` counts only on the first call for a buffer; later calls return the existing block
// whatever they ask for.
uint8_t* ensure(std::unique_ptr<uint8_t[]>& buffer, size_t bytes) {
    // Not value-initialised: every byte used is first read into.
    if (!buffer) buffer.reset(new uint8_t[bytes]);
    return buffer.get();
}

// Reads the next block of an open file at `offset`: the block is full
// unless the file ends, so two equal files give equal counts block by block.
long long readBlock(platform::ReadableFile& file, uint64_t offset, uint8_t* buffer) {
    return file.readAt(offset, buffer, kContentBlock);
}

}  // namespace

uint8_t* ContentBuffers::partial() { return ensure(partial_, kPartialHashBlock); }
uint8_t* ContentBuffers::first() { return ensure(first_, kContentBlock); }
uint8_t* ContentBuffers::second() { return ensure(second_, kContentBlock); }

bool partialHash(std::u16string_view path, uint64_t size, ContentBuffers& buffers, uint64_t& hash) {
    uint8_t sizeBytes[8];
    // The size goes in lowest byte first, so the hash doesn't depend on the host's byte order: 258
    // gives 2, 1, then six zeros.
    for (int i = 0; i < 8; ++i) sizeBytes[i] = static_cast<uint8_t>(size >> (8 * i));
    uint64_t h = fnv1a(kFnvOffsetBasis, sizeBytes, sizeof sizeBytes);

    platform::ReadableFile file;
    if (!file.open(path)) return false;
    uint8_t* buffer = buffers.partial();
    const size_t head = size < kPartialHashBlock ? static_cast<size_t>(size) : kPartialHashBlock;
    // A short read fails too: a file now smaller than `size` gets no hash.
    if (file.readAt(0, buffer, head) != static_cast<long long>(head)) return false;
    h = fnv1a(h, buffer, head);
    // At 100 KiB the second read starts at 36 KiB. The subtraction can't wrap, since `size > head`
    // means head is a full block.
    if (size > head) {
        // Files between 64 and 128 KiB hash their overlapping middle twice.
        if (file.readAt(size - kPartialHashBlock, buffer, kPartialHashBlock) !=
            static_cast<long long>(kPartialHashBlock)) {
            return false;
        }
        h = fnv1a(h, buffer, kPartialHashBlock);
    }
    hash = h;
    return true;
}

// False means either cancelled or unreadable; only `state` tells the two apart. An empty file
// succeeds with the offset basis as its hash.
bool fullHash(std::u16string_view path, const DuplicateScanState& state, ContentBuffers& buffers, uint64_t& hash) {
    platform::ReadableFile file;
    if (!file.open(path)) return false;
    uint8_t* buffer = buffers.first();
    uint64_t h = kFnvOffsetBasis;
    uint64_t offset = 0;
    for (;;) {
        if (state.cancelRequested()) return false;
        const long long n = readBlock(file, offset, buffer);
        if (n < 0) return false;
        if (n == 0) break;
        h = fnv1a(h, buffer, static_cast<size_t>(n));
        offset += static_cast<uint64_t>(n);
    }
    hash = h;
    return true;
}

Comparison compareContent(std::u16string_view first, std::u16string_view second, const DuplicateScanState& state,
                          ContentBuffers& buffers, uint64_t* firstHash) {
    platform::ReadableFile a;
    if (!a.open(first)) return Comparison::FirstUnreadable;
    platform::ReadableFile b;
    if (!b.open(second)) return Comparison::SecondUnreadable;
    uint8_t* bufferA = buffers.first();
    uint8_t* bufferB = buffers.second();
    uint64_t h = kFnvOffsetBasis;
    uint64_t offset = 0;
    for (;;) {
        if (state.cancelRequested()) return Comparison::Cancelled;
        const long long na = readBlock(a, offset, bufferA);
        if (na < 0) return Comparison::FirstUnreadable;
        const long long nb = readBlock(b, offset, bufferB);
        if (nb < 0) return Comparison::SecondUnreadable;
        // Unequal counts mean one file ended earlier, so the contents differ without comparing
        // bytes.
        if (na != nb) return Comparison::Different;
        if (na == 0) break;
        if (std::memcmp(bufferA, bufferB, static_cast<size_t>(na)) != 0) return Comparison::Different;
        // Starts and chains as in fullHash(), so for equal files the result is the hash fullHash()
        // would give either one.
        if (firstHash != nullptr) h = fnv1a(h, bufferA, static_cast<size_t>(na));
        offset += static_cast<uint64_t>(na);
    }
    if (firstHash != nullptr) *firstHash = h;
    return Comparison::Equal;
}

}  // namespace sorvanta
