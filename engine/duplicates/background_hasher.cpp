/*
 * Runs FNV-1a over blocks through a ring of three buffers: the caller fills one, hash() queues it,
 * and run() takes the oldest, hashes it unlocked and then lowers queued_ to free it. One condition
 * variable serves both sides, telling the helper of new work or stopping and the caller of freed
 * buffers. Without a helper the same calls hash at once and only the first buffer is used.
 */
#include "engine/duplicates/background_hasher.h"

#include <system_error>

#include "engine/duplicates/file_content.h"

namespace sorvanta {

BackgroundHasher::BackgroundHasher(bool useThread) {
    if (!useThread) return;
    try {
        helper_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread: the blocks are hashed as they come.
    }
}

BackgroundHasher::~BackgroundHasher() {
    if (!threaded()) return;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    // The helper returns only when nothing is queued, so blocks still waiting are hashed, and
    // their endsInto targets written, before join() returns.
    queuedChanged_.notify_all();
    helper_.join();
}

uint8_t* BackgroundHasher::buffer() {
    if (threaded()) {
        std::unique_lock lock(mutex_);
        queuedChanged_.wait(lock, [this] { return queued_ < kBuffers; });
    }
    std::unique_ptr<uint8_t[]>& bytes = blocks_[filling_].bytes;
    // Not value-initialised: every byte hashed is first read into.
    if (!bytes) bytes.reset(new uint8_t[kContentBlock]);
    return bytes.get();
}

void BackgroundHasher::hash(size_t length) {
    const bool startsStream = !streamOpen_;
    streamOpen_ = true;
    if (!threaded()) {
        if (startsStream) hash_ = streamBasis_;
        hash_ = fnv1a(hash_, blocks_[filling_].bytes.get(), length);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        Block& block = blocks_[filling_];
        block.length = length;
        block.startsStream = startsStream;
        block.basis = streamBasis_;
        block.endsInto = nullptr;
        filling_ = (filling_ + 1) % kBuffers;
        ++queued_;
    }
    queuedChanged_.notify_all();
}

void BackgroundHasher::endStream(uint64_t& into) {
    if (!streamOpen_) {
        into = streamBasis_;  // no blocks: the hash of nothing
    } else if (!threaded()) {
        into = hash_;
    } else {
        std::lock_guard lock(mutex_);
        if (queued_ == 0) {
            into = hash_;  // its last block is hashed already
        } else {
            // The block handed in last lies just before filling_, wrapping round: with filling_ 0
            // it is (0 + 3 - 1) % 3 = 2. Setting endsInto while that block is being hashed still
            // works, because the helper reads it only after locking again.
            blocks_[(filling_ + kBuffers - 1) % kBuffers].endsInto = &into;
        }
    }
    streamOpen_ = false;
    streamBasis_ = kFnvOffsetBasis;
}

void BackgroundHasher::wait() {
    if (!threaded()) return;
    std::unique_lock lock(mutex_);
    queuedChanged_.wait(lock, [this] { return queued_ == 0; });
}

void BackgroundHasher::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        queuedChanged_.wait(lock, [this] { return queued_ > 0 || stopping_; });
        if (queued_ == 0) return;  // stopping, nothing left
        // The oldest queued block: filling_ 1 with two queued gives (1 + 3 - 2) % 3 = 2, and block
        // 0 follows.
        Block& block = blocks_[(filling_ + kBuffers - queued_) % kBuffers];
        uint64_t hash = block.startsStream ? block.basis : hash_;
        // The caller touches neither this block nor hash_ until queued_ drops.
        lock.unlock();
        hash = fnv1a(hash, block.bytes.get(), block.length);
        lock.lock();
        hash_ = hash;
        if (block.endsInto != nullptr) *block.endsInto = hash;
        --queued_;
        queuedChanged_.notify_all();
    }
}

}  // namespace sorvanta
