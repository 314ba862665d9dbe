// FNV-1a of streams of blocks, computed on a thread of its own while the
// caller reads and compares the next blocks.
//
// Confirming a duplicate group reads every copy and hashes the first one
// (the hash names the group). Hashing runs at a few GB/s, about as fast as
// reading and comparing the copies from the page cache, so doing both on one
// thread costs their sum; handing the blocks to a helper thread costs only the
// larger of the two (duplicates_bench shows it). The helper takes the part the
// workers of a hashing step would take: the calling thread still opens, reads
// and compares every file itself.
//
// Usage: read a block into buffer(), then hash() it (or leave it unhashed: the
// next buffer() hands out the same one); endStream() names where the hash of
// the blocks handed in goes once they are hashed, and a new stream begins.
// result() and discard() end a stream and wait for it.
//
// Threading: one thread calls every member; the helper thread is private.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "engine/duplicates/fnv_hash.h"

namespace sorvanta {

class BackgroundHasher {
public:
    // With `useThread` false, or when no thread can be started, blocks are
    // hashed at once on the calling thread.
    explicit BackgroundHasher(bool useThread);
    ~BackgroundHasher();
    BackgroundHasher(const BackgroundHasher&) = delete;
    BackgroundHasher& operator=(const BackgroundHasher&) = delete;

    // Starts the stream from `basis` instead of the offset basis; only before
    // its first block.
    void startStream(uint64_t basis) { streamBasis_ = basis; }
    // A buffer of kContentBlock bytes for the next block. Waits while every
    // buffer still holds a block being hashed.
    uint8_t* buffer();
    // Hashes the first `length` bytes of the buffer last handed out, after
    // every block of the stream handed in before it.
    void hash(size_t length);
    // Ends the stream: `into` receives its hash once its blocks are hashed
    // (wait() for it), and a new stream begins from the offset basis.
    // `into` must stay in place until then.
    void endStream(uint64_t& into);
    // Waits until every block handed in is hashed.
    void wait();

    uint64_t result() {
        uint64_t hash = 0;
        endStream(hash);
        wait();
        return hash;
    }
    void discard() { result(); }

private:
    static constexpr size_t kBuffers = 3;

    struct Block {
        std::unique_ptr<uint8_t[]> bytes;
        size_t length = 0;
        bool startsStream = false;
        uint64_t basis = 0;           // the stream's, when it starts here
        uint64_t* endsInto = nullptr;  // where the stream's hash goes, when it ends here
    };

    bool threaded() const { return helper_.joinable(); }
    void run();

    Block blocks_[kBuffers];
    // The caller's side.
    size_t filling_ = 0;  // the buffer the caller reads into next
    uint64_t streamBasis_ = kFnvOffsetBasis;
    bool streamOpen_ = false;  // a block of this stream was handed in
    // Shared under mutex_: blocks handed in and not hashed yet (the ones
    // before filling_), and the running hash of the stream being hashed.
    size_t queued_ = 0;
    uint64_t hash_ = kFnvOffsetBasis;
    bool stopping_ = false;
    std::mutex mutex_;
    std::condition_variable queuedChanged_;
    std::thread helper_;
};

}  // namespace sorvanta
