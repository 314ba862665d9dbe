// Opening and closing many folders with one system call, through the
// kernel's submission ring (io_uring).
//
// A walk makes three calls per folder: open, read, close. On a virtual
// machine each call's entry and exit costs about as much as the work the
// call does, so the opens of several sibling folders and the closes of
// folders already listed are made in one call: a root file system's walk
// makes half as many calls and takes about a seventh less time (the
// indexing benchmark). Where the kernel has no such ring, or a sandbox
// refuses it, the calls are made one by one: the results are the same.
//
// Threading: one object belongs to one thread at a time.
#pragma once

#include <linux/openat2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace sorvanta::platform {

class CallBatch {
public:
    // How many opens one call makes at most.
    static constexpr size_t kMaxOpens = 16;

    CallBatch();
    // Closes what is still queued.
    ~CallBatch();
    CallBatch(const CallBatch&) = delete;
    CallBatch& operator=(const CallBatch&) = delete;

    // True when calls can be batched: sets the ring up on first use. False
    // for good when the kernel lacks the ring or its open and close
    // operations, or refuses to set it up.
    bool usable();

    // Queues closing `fd`, which the caller gives up now; the close is made
    // with the next batch of opens or flush(), at the latest once a few
    // dozen are queued. Without a usable ring it is closed at once.
    void close(int fd);
    // Makes the queued closes now.
    void flush();

    // Opens each of `names` (single names, no '/') below the folder `dirfd`
    // as openat2 would with `how`, in one call together with the queued
    // closes. results[i] is the descriptor or -errno. Requires count <=
    // kMaxOpens. An open the ring could not make (no usable ring included)
    // is reported as -EAGAIN, for the caller to make one by one.
    void openAll(int dirfd, const char* const* names, size_t count, const open_how& how, int* results);

private:
    struct Ring;
    // Puts the queued closes into the batch being prepared.
    void prepareQueuedCloses();
    // Submits the prepared entries and waits for all their results; an
    // open's result goes to results[tag] (closes have no tag). Should the
    // ring fail, it is torn down, and the entries it did not take are made
    // one by one (closes) or left at -EAGAIN (opens).
    void submitAll(int* results);

    std::unique_ptr<Ring> ring_;
    bool tried_ = false;
    std::vector<int> queuedCloses_;
};

}  // namespace sorvanta::platform
