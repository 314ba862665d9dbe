/*
 * Turns folder closes and opens into entries of one io_uring batch, so that many of them cost few
 * kernel calls. usable() has to succeed first: while ring_ is null, closes are made on the spot
 * and openAll() answers -EAGAIN. With a ring, close() only collects descriptors; flush() or
 * openAll() writes them into memory shared with the kernel, and submitAll() hands the batch over
 * and gathers the results. submitAll() returns with the batch answered or the ring destroyed, so a
 * new batch never mixes with an old one.
 */
#include "platform/linux/call_batch.h"

#include <errno.h>
#include <linux/io_uring.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

namespace sorvanta::platform {

namespace {

// Room for a batch of opens and the closes queued before it.
constexpr unsigned kRingEntries = 64;
// Closes queued before they are made without waiting for an open.
constexpr size_t kMaxQueuedCloses = 32;
// With 32 closes and 16 opens a batch needs at most 48 of the 64 entries. Ring::add() does no
// bounds check of its own and relies on this.
static_assert(kMaxQueuedCloses + CallBatch::kMaxOpens <= kRingEntries);

// An open's tag is its index in the results, below kMaxOpens, so it can't collide with this value.
constexpr uint64_t kCloseTag = UINT64_MAX;

// Cleared once setting a ring up failed: other objects do not try again.
std::atomic<bool> ringsAvailable{true};

// Asks the kernel which operations its ring knows. The probe buffer must be zeroed, or the kernel
// refuses it; 256 entries cover every value of the one-byte opcode. A kernel that has the ring but
// not the probe fails here and counts as unsupported.
bool supports(int ringFd) {
    constexpr unsigned kOps = 256;
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[sizeof(io_uring_probe) + kOps * sizeof(io_uring_probe_op)]());
    auto* probe = reinterpret_cast<io_uring_probe*>(bytes.get());
    if (::syscall(__NR_io_uring_register, ringFd, IORING_REGISTER_PROBE, probe, kOps) != 0) return false;
    const auto has = [&](unsigned op) {
        return probe->last_op >= op && (probe->ops[op].flags & IO_URING_OP_SUPPORTED) != 0;
    };
    return has(IORING_OP_OPENAT2) && has(IORING_OP_CLOSE);
}

}  // namespace

// Owns the ring's descriptor and its shared mappings; the pointers below point into those mappings
// and die with them. The MAP_FAILED and -1 defaults let the destructor release a ring whose
// setUp() stopped halfway.
struct CallBatch::Ring {
    int fd = -1;
    void* sqMap = MAP_FAILED;
    size_t sqBytes = 0;
    void* cqMap = MAP_FAILED;
    size_t cqBytes = 0;
    io_uring_sqe* sqes = static_cast<io_uring_sqe*>(MAP_FAILED);
    size_t sqesBytes = 0;
    // This side advances sqTail and cqHead, the kernel advances cqTail. All three count up freely
    // and are masked only when used as an index.
    unsigned* sqTail = nullptr;
    unsigned* sqArray = nullptr;
    unsigned sqMask = 0;
    unsigned* cqHead = nullptr;
    unsigned* cqTail = nullptr;
    unsigned cqMask = 0;
    io_uring_cqe* cqes = nullptr;

    // One entry of a batch, for making it by hand should the ring fail.
    struct Entry {
        uint64_t tag;  // an open's index in the results, or kCloseTag
        int fd;        // the descriptor a close closes
    };
    Entry entries[kRingEntries];
    // Entries written but not yet visible to the kernel: the shared tail moves only in
    // submitAll().
    unsigned prepared = 0;

    ~Ring() {
        if (sqes != MAP_FAILED) ::munmap(sqes, sqesBytes);
        // With a single mapping cqMap equals sqMap, which must be unmapped only once.
        if (cqMap != MAP_FAILED && cqMap != sqMap) ::munmap(cqMap, cqBytes);
        if (sqMap != MAP_FAILED) ::munmap(sqMap, sqBytes);
        if (fd >= 0) ::close(fd);
    }

    bool setUp() {
        io_uring_params params{};
        const long ringFd = ::syscall(__NR_io_uring_setup, kRingEntries, &params);
        if (ringFd < 0) return false;
        fd = static_cast<int>(ringFd);
        // The index array and the completion entries come last in their rings, so the end of each
        // gives the size to map.
        sqBytes = params.sq_off.array + params.sq_entries * sizeof(unsigned);
        cqBytes = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
        const bool single = (params.features & IORING_FEAT_SINGLE_MMAP) != 0;
        // One mapping then holds both rings and has to reach the end of the longer one.
        if (single) sqBytes = cqBytes = std::max(sqBytes, cqBytes);
        sqMap = ::mmap(nullptr, sqBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQ_RING);
        if (sqMap == MAP_FAILED) return false;
        cqMap = single ? sqMap
                       : ::mmap(nullptr, cqBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd,
                                IORING_OFF_CQ_RING);
        if (cqMap == MAP_FAILED) return false;
        sqesBytes = params.sq_entries * sizeof(io_uring_sqe);
        sqes = static_cast<io_uring_sqe*>(
            ::mmap(nullptr, sqesBytes, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, IORING_OFF_SQES));
        if (sqes == MAP_FAILED) return false;
        auto* sq = static_cast<unsigned char*>(sqMap);
        auto* cq = static_cast<unsigned char*>(cqMap);
        sqTail = reinterpret_cast<unsigned*>(sq + params.sq_off.tail);
        sqMask = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
        sqArray = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
        cqHead = reinterpret_cast<unsigned*>(cq + params.cq_off.head);
        cqTail = reinterpret_cast<unsigned*>(cq + params.cq_off.tail);
        cqMask = *reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
        cqes = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
        return params.sq_entries >= kRingEntries && supports(fd);
    }

    // Entries at the end of the batch being prepared.
    void addClose(int closedFd) {
        io_uring_sqe& sqe = add(kCloseTag, closedFd);
        sqe.opcode = IORING_OP_CLOSE;
        sqe.fd = closedFd;
    }
    // The kernel gets only the addresses of `name` and `how`, so both must stay valid until
    // submitAll() returns. The address of `how` goes into `off`, which shares its storage with the
    // field openat2 reads it from.
    void addOpen(uint64_t tag, int dirfd, const char* name, const open_how& how) {
        io_uring_sqe& sqe = add(tag, -1);
        sqe.opcode = IORING_OP_OPENAT2;
        sqe.fd = dirfd;
        sqe.addr = reinterpret_cast<uintptr_t>(name);
        sqe.len = sizeof how;
        sqe.off = reinterpret_cast<uintptr_t>(&how);
    }

private:
    io_uring_sqe& add(uint64_t tag, int closedFd) {
        // With a tail of 70, three entries prepared and a mask of 63, the slot is 73 & 63 = 9.
        const unsigned slot = (*sqTail + prepared) & sqMask;
        io_uring_sqe& sqe = sqes[slot];
        // Slots are reused, and a flag left over from an earlier entry would change what this one
        // does.
        std::memset(&sqe, 0, sizeof sqe);
        sqe.user_data = tag;
        sqArray[slot] = slot;
        entries[prepared++] = Entry{tag, closedFd};
        return sqe;
    }
};

CallBatch::CallBatch() = default;

CallBatch::~CallBatch() { flush(); }

bool CallBatch::usable() {
    if (ring_ != nullptr) return true;
    // tried_ also stays set after submitAll() has given a ring up, so this object never builds a
    // second one. A setup failure, by contrast, stops every object in the process from trying.
    if (tried_ || !ringsAvailable.load(std::memory_order_relaxed)) return false;
    tried_ = true;
    auto ring = std::make_unique<Ring>();
    if (!ring->setUp()) {
        ringsAvailable.store(false, std::memory_order_relaxed);
        return false;
    }
    ring_ = std::move(ring);
    return true;
}

void CallBatch::close(int fd) {
    if (fd < 0) return;
    if (ring_ == nullptr) {
        ::close(fd);
        return;
    }
    queuedCloses_.push_back(fd);
    if (queuedCloses_.size() >= kMaxQueuedCloses) flush();
}

void CallBatch::flush() {
    if (queuedCloses_.empty()) return;
    if (ring_ == nullptr) {
        for (int fd : queuedCloses_) ::close(fd);
        queuedCloses_.clear();
        return;
    }
    prepareQueuedCloses();
    submitAll(nullptr);
}

void CallBatch::openAll(int dirfd, const char* const* names, size_t count, const open_how& how, int* results) {
    count = std::min(count, kMaxOpens);
    // Set beforehand, so that an open the ring never takes keeps this answer without further work.
    std::fill(results, results + count, -EAGAIN);
    if (ring_ == nullptr) return;
    prepareQueuedCloses();
    for (size_t i = 0; i < count; ++i) ring_->addOpen(i, dirfd, names[i], how);
    submitAll(results);
}

// Moves ownership of the descriptors from the queue to the batch. Clearing the queue keeps the
// next batch from closing the same numbers again, which by then may belong to other files.
void CallBatch::prepareQueuedCloses() {
    for (int fd : queuedCloses_) ring_->addClose(fd);
    queuedCloses_.clear();
}

void CallBatch::submitAll(int* results) {
    Ring& ring = *ring_;
    const unsigned batch = ring.prepared;
    ring.prepared = 0;
    const unsigned tail = *ring.sqTail;
    // The release order makes the entries' contents visible to the kernel no later than the new
    // tail.
    std::atomic_ref<unsigned>(*ring.sqTail).store(tail + batch, std::memory_order_release);
    unsigned taken = 0;     // entries the kernel has taken
    unsigned answered = 0;  // results read
    int failures = 0;
    while (answered < batch) {
        // Submit what is left; wait only for results of entries already taken.
        const unsigned toSubmit = batch - taken;
        // If a batch of 20 is taken whole and 12 results are there after the first call, the
        // second submits nothing and waits for 8. While entries are still unsubmitted the call
        // doesn't wait.
        const unsigned waitFor = toSubmit == 0 ? batch - answered : 0;
        const long rc = ::syscall(__NR_io_uring_enter, ring.fd, toSubmit, waitFor,
                                  waitFor > 0 ? IORING_ENTER_GETEVENTS : 0, nullptr, 0);
        const int error = rc < 0 ? errno : 0;
        // The kernel may take only part of what is offered; the rest is offered again in the next
        // round.
        if (rc > 0) taken += static_cast<unsigned>(rc);
        const unsigned before = answered;
        const unsigned head = *ring.cqHead;
        // Pairs with the kernel's release of the tail, so the results up to `ready` can be read
        // whole.
        const unsigned ready = std::atomic_ref<unsigned>(*ring.cqTail).load(std::memory_order_acquire);
        for (unsigned at = head; at != ready; ++at) {
            const io_uring_cqe& cqe = ring.cqes[at & ring.cqMask];
            // Results may arrive in any order; the tag, not the position, says which open one
            // belongs to. Results of closes are only counted.
            if (cqe.user_data != kCloseTag && results != nullptr) results[cqe.user_data] = cqe.res;
            ++answered;
        }
        // Hands the slots back to the kernel, so it must come after the results were read.
        std::atomic_ref<unsigned>(*ring.cqHead).store(ready, std::memory_order_release);
        // An interrupted wait is waited again; a ring that keeps refusing
        // work (out of resources, or worse) is given up.
        const bool progressed = rc > 0 || answered > before || error == EINTR;
        // The count isn't reset by progress: the ninth round without any ends the loop, however
        // the rounds are spread.
        if (!progressed && ++failures > 8) break;
    }
    if (answered == batch) return;
    // The ring failed: entries it never took are made by hand (closes) or
    // left to the caller (opens, still -EAGAIN). Those it took have run.
    for (unsigned i = taken; i < batch; ++i) {
        if (ring.entries[i].tag == kCloseTag) ::close(ring.entries[i].fd);
    }
    // Has to come last, since `ring` and its entries are gone afterwards. From here on close()
    // closes directly.
    ring_.reset();
}

}  // namespace sorvanta::platform
