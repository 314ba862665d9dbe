#include "engine/features/cache/read_ahead.h"

#include <algorithm>
#include <cstring>
#include <system_error>

namespace sorvanta {

namespace {

// Large enough that reads and hand-overs cost nothing per byte, small enough
// that a block is still in the processor's caches when it is parsed.
constexpr size_t kBlockBytes = size_t{1} << 20;

// A block is handed over every hundred microseconds or so. Sleeping at once
// would make hand-overs wake a sleeping thread, which on a virtual machine
// can take longer than reading the block; spinning long would take the
// processor from the other thread when both share one (a busy machine). So
// a waiting side spins briefly, then yields the processor a number of times,
// and only then sleeps (measured with the restore of bench/index_bench.cpp,
// alone and beside a process that keeps one processor busy).
constexpr int kSpins = 100;
constexpr int kYields = 100;

// Returns once ready(counter) holds: spins, yields, then sleeps.
template <typename Ready>
void awaitCounter(std::atomic<uint64_t>& counter, Ready ready) {
    uint64_t seen = counter.load(std::memory_order_acquire);
    for (int spin = 0; !ready(seen); ++spin) {
        if (spin < kSpins) {
#if defined(__x86_64__) || defined(__i386__)
            __builtin_ia32_pause();
#endif
        } else if (spin < kSpins + kYields) {
            std::this_thread::yield();
        } else {
            counter.wait(seen, std::memory_order_acquire);
        }
        seen = counter.load(std::memory_order_acquire);
    }
}

}  // namespace

ReadAhead::ReadAhead(const ByteSource& source, uint64_t totalBytes, uint64_t checksumLimit)
    : source_(source), checksumLimit_(checksumLimit) {
    // A stream of one block gains nothing from a second thread, and on a
    // single processor the two would only take turns.
    const bool ahead = totalBytes > kBlockBytes && std::thread::hardware_concurrency() > 1;
    blockBytes_ = ahead ? kBlockBytes : static_cast<size_t>(std::clamp<uint64_t>(totalBytes, 64, kBlockBytes));
    slots_ = ahead ? kRingBlocks : 1;
    // Not value-initialised: every byte handed out is first read into. When
    // it is big, mapped apart and provided in one call: 4 KiB pages touched
    // one by one would cost a restore at start-up a thousand page faults,
    // slow on a virtual machine.
    if (ahead) {
        largeRing_ = platform::LargeBlock(slots_ * blockBytes_);
        ring_ = largeRing_.data();
        platform::provideLargePages(ring_, slots_ * blockBytes_);
    } else {
        smallRing_ = std::make_unique_for_overwrite<uint8_t[]>(blockBytes_);
        ring_ = smallRing_.get();
    }
    lengths_.reset(new size_t[slots_]);
    if (ahead) {
        try {
            thread_ = std::thread([this] { readAhead(); });
        } catch (const std::system_error&) {
            slots_ = 1;  // read on the consumer's thread
        }
    }
}

ReadAhead::~ReadAhead() {
    if (!thread_.joinable()) return;
    stopping_.store(true, std::memory_order_relaxed);
    released_.fetch_add(slots_, std::memory_order_release);  // frees a slot whatever the reader waits for
    released_.notify_one();
    thread_.join();
}

std::span<const unsigned char> ReadAhead::nextBlock() {
    if (taken_ > 0 && lengths_[(taken_ - 1) % slots_] == 0) return {};  // the end was handed out
    if (thread_.joinable()) {
        released_.store(taken_, std::memory_order_release);
        released_.notify_one();
        const uint64_t wanted = taken_;
        awaitCounter(filled_, [&](uint64_t filled) { return filled > wanted; });
    } else {
        fill(taken_);
    }
    const size_t slot = taken_ % slots_;
    ++taken_;
    return {ring_ + slot * blockBytes_, lengths_[slot]};
}

bool ReadAhead::fill(uint64_t sequence) {
    const size_t slot = sequence % slots_;
    unsigned char* data = ring_ + slot * blockBytes_;
    size_t length = 0;
    while (length < blockBytes_ && !ended_) {
        const size_t got = source_(data + length, blockBytes_ - length);
        if (got == 0) ended_ = true;
        length += got;
    }
    lengths_[slot] = length;
    keepTail(data, length);
    // Checksum everything that lies before where a trailer would start.
    const uint64_t below = std::min(loaded_ + length, checksumLimit_) - std::min(loaded_, checksumLimit_);
    checksum_.update(data, static_cast<size_t>(below));
    loaded_ += length;
    return length > 0;
}

void ReadAhead::readAhead() {
    for (uint64_t sequence = 0;; ++sequence) {
        awaitCounter(released_, [&](uint64_t released) { return released + slots_ > sequence; });
        if (stopping_.load(std::memory_order_relaxed)) return;
        const bool more = fill(sequence);
        filled_.store(sequence + 1, std::memory_order_release);
        filled_.notify_one();
        if (!more) return;  // the empty block that marks the end is out
    }
}

void ReadAhead::keepTail(const unsigned char* data, size_t length) {
    if (length >= kTailBytes) {
        std::memcpy(tail_, data + length - kTailBytes, kTailBytes);
    } else {
        std::memmove(tail_, tail_ + length, kTailBytes - length);
        std::memcpy(tail_ + kTailBytes - length, data, length);
    }
}

}  // namespace sorvanta
