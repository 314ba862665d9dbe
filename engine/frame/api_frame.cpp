// The exports of the engine frame: state queries, last error, unload and
// releasing returned text.
#include <cstdlib>
#include <mutex>

#include "engine/frame/engine_state.h"
#include "engine/frame/export_guard.h"
#include "engine/frame/index_store.h"
#include "engine/frame/last_error.h"
#include "sorvanta/engine.h"

using namespace sorvanta;

extern "C" {

bool vesk_is_indexing(void) { return engineState().indexing.load(std::memory_order_acquire); }

bool vesk_is_index_ready(void) { return engineState().indexReady.load(std::memory_order_acquire); }

int64_t vesk_indexed_file_count(void) { return engineState().indexedFileCount.load(std::memory_order_acquire); }

int64_t vesk_index_revision(void) { return indexStore().revision.load(std::memory_order_acquire); }

const char* vesk_last_error(void) {
    static const char kEmpty[] = "";
    // The static empty string outlives the call, so the failure result stays readable; the normal
    // result points into this thread's own copy and must not go to vesk_free_string.
    return guarded<const char*>(kEmpty, [] { return lastErrorForThisThread(); });
}

// Takes only text allocated with malloc; null does nothing.
void vesk_free_string(void* text) { std::free(text); }

bool vesk_unload_index(void) {
    return guarded(true, [] {
        EngineState& state = engineState();
        // Both counters move before the wait for the store lock, so running work that compares its
        // generation can already see it is superseded.
        state.indexGeneration.fetch_add(1);
        state.liveGeneration.fetch_add(1);
        {
            IndexStore& store = indexStore();
            // Exclusive, so the table is replaced only after searches holding the lock shared have
            // left it; the block releases it before the flags change.
            std::unique_lock lock(store.lock);
            installEntries(store, EntryTable());
        }
        state.indexing.store(false, std::memory_order_release);
        state.indexReady.store(false, std::memory_order_release);
        state.indexedFileCount.store(0, std::memory_order_release);
        clearLastError();
        return true;
    });
}

}  // extern "C"
