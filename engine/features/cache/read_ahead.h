// Reading a byte stream ahead of the code that parses it: a thread of its
// own reads the stream into a small ring of blocks and checksums them, so
// that the parsing thread neither copies nor checksums a byte itself. When
// no such thread can be started (or the stream fits in one block), the
// blocks are read and checksummed on the parsing thread instead.
//
// Threading: one consumer thread calls every member; the reading thread is
// private to the object and stopped by its destructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <thread>

#include "engine/features/cache/cache_checksum.h"
#include "platform/memory_hints.h"

namespace sorvanta {

// A byte stream: `read(buffer, capacity)` returns the count read, 0 at the
// end. Called from one thread at a time, not always the same one.
using ByteSource = std::function<size_t(unsigned char* buffer, size_t capacity)>;

class ReadAhead {
public:
    // Bytes checksummed: the first `checksumLimit` of the stream.
    // `totalBytes` (the expected length) only sizes the blocks.
    ReadAhead(const ByteSource& source, uint64_t totalBytes, uint64_t checksumLimit);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // Gives back the block returned last and returns the next one in stream
    // order; empty once the stream has ended. Its bytes stay valid until the
    // next call.
    std::span<const unsigned char> nextBlock();

    // Valid once nextBlock() has returned the end: the stream's length, its
    // last (up to) 16 bytes, and the checksum of its first checksumLimit bytes.
    uint64_t loaded() const { return loaded_; }
    const unsigned char* tail() const { return tail_; }
    uint64_t digest() const { return checksum_.digest(); }

    static constexpr size_t kTailBytes = 16;

private:
    static constexpr size_t kRingBlocks = 4;

    // Reads block `sequence` into its slot and checksums it; false at the end.
    bool fill(uint64_t sequence);
    void readAhead();
    void keepTail(const unsigned char* data, size_t length);

    const ByteSource& source_;
    const uint64_t checksumLimit_;
    size_t blockBytes_ = 0;
    size_t slots_ = 1;
    std::unique_ptr<uint8_t[]> smallRing_;  // one block read on the consumer's thread
    platform::LargeBlock largeRing_;         // the ring of a reading thread
    uint8_t* ring_ = nullptr;                // slots_ blocks in one of the two
    std::unique_ptr<size_t[]> lengths_;

    // Written by whoever fills blocks; read by the consumer after the end.
    uint64_t loaded_ = 0;
    unsigned char tail_[kTailBytes] = {};
    StreamChecksum checksum_;
    bool ended_ = false;

    uint64_t taken_ = 0;                 // blocks handed to the consumer (consumer only)
    std::atomic<uint64_t> filled_{0};    // blocks read, the end marker included
    std::atomic<uint64_t> released_{0};  // blocks the consumer gave back (raised by slots_ to stop)
    std::atomic<bool> stopping_{false};
    std::thread thread_;  // last: starts once everything above is set up
};

}  // namespace sorvanta
