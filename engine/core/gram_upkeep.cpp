#include "engine/core/gram_upkeep.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <thread>

#include "engine/core/index_store.h"

namespace sorvanta {

namespace {

// Entries read per hold of the shared lock: about 5 ms on a 2-core machine
// (a build takes 0.6 µs per entry), so that a live-update batch waiting for
// the lock, and the searches queued behind it, wait no longer than that.
constexpr size_t kEntriesPerPiece = size_t{1} << 13;

std::atomic<uint64_t> lastBuild{0};

void runBuild(IndexStore& store, uint64_t number, size_t entries) {
    GramIndex::Build build(entries);
    for (bool more = true; more;) {
        std::shared_lock lock(store.lock);
        if (!store.grams.recordingFor(number)) return;  // superseded or cleared
        more = build.step(store.entries, kEntriesPerPiece);
    }
    std::unique_lock lock(store.lock);
    if (!store.grams.recordingFor(number)) return;
    store.grams.adopt(std::move(build));
    // Edits made during the build may already call for the next one.
    if (store.grams.stale(store.entries.size())) startGramBuild(store);
}

}  // namespace

void startGramBuild(IndexStore& store) {
    const uint64_t number = lastBuild.fetch_add(1) + 1;
    store.grams.beginRecording(number);
    store.gramBuilds.fetch_add(1);
    try {
        std::thread([&store, number, entries = store.entries.size()] {
            try {
                runBuild(store, number, entries);
            } catch (...) {
                // Out of memory: the filter stays as it was (walks cover what
                // it does not), and a later change may try again.
                std::unique_lock lock(store.lock);
                if (store.grams.recordingFor(number)) store.grams.beginRecording(0);
            }
            store.gramBuilds.fetch_sub(1, std::memory_order_release);  // the store may go from here on
        }).detach();
    } catch (const std::system_error&) {
        store.gramBuilds.fetch_sub(1);
        store.grams.beginRecording(0);
    }
}

void waitForGramBuilds(const IndexStore& store) {
    while (store.gramBuilds.load(std::memory_order_acquire) != 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace sorvanta
