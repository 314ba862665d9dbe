// The C interface (include/sorvanta/engine.h): every export of the engine,
// grouped as the header groups them. Each one runs its body through
// guarded() so that nothing thrown leaves the engine, turns the features'
// results into the JSON documents, and hands text over with returnText.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "engine/api/export_guard.h"
#include "engine/api/json_documents.h"
#include "engine/api/returned_text.h"
#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"
#include "engine/features/cache/cache_restore.h"
#include "engine/features/duplicates/duplicate_scan.h"
#include "engine/features/duplicates/duplicate_scan_state.h"
#include "engine/features/indexing/drive_list.h"
#include "engine/features/indexing/indexing_orchestration.h"
#include "engine/features/indexing/path_deletion.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "engine/features/search/search_execution.h"
#include "sorvanta/engine.h"

using namespace sorvanta;

namespace {

// The timing of this thread's last search.
thread_local SearchTiming lastTiming{};

// Runs one search and fills this thread's timing along the way, in the order the values become
// known. It has no handler of its own, so a throw passes up to the guarded() call in
// vesk_search_files_json.
char* searchAnswer(const SearchRequest& request) {
    constexpr char kResultAllocationFailure[] = "Failed to allocate result buffer.";
    // Cleared before the search, so that if executeSearch throws, the thread doesn't go on
    // reporting the previous search's numbers.
    lastTiming = SearchTiming{};
    SearchCounts counts;
    const std::optional<std::vector<SearchHit>> hits = executeSearch(request, counts);
    // Copied before `hits` is tested: a search that gives no result still reports what it scanned,
    // with returnedCount and jsonMs left as cleared.
    lastTiming.scannedCount = counts.scanned;
    lastTiming.matchedCount = counts.matched;
    lastTiming.searchMs = counts.searchMs;
    // The caller gets an empty array here, the same text writeSearchResults produces for zero
    // hits, so the text alone doesn't tell the two apart.
    if (!hits) return returnText("[]", kResultAllocationFailure, ErrorOrigin::Search);
    lastTiming.returnedCount = hits->size();
    // Times only the building of the document; the hand-over by returnText falls outside jsonMs.
    const auto jsonStart = std::chrono::steady_clock::now();
    const std::string json = writeSearchResults(*hits);
    lastTiming.jsonMs = millisecondsSince(jsonStart);
    return returnText(json, kResultAllocationFailure, ErrorOrigin::Search);
}

}  // namespace

extern "C" {

// ---- state ---------------------------------------------------------------

bool vesk_is_indexing(void) { return engineState().indexing.load(std::memory_order_acquire); }

// This flag and the indexing flag are separate atomics, so a caller that reads both may see values
// from different moments.
bool vesk_is_index_ready(void) { return engineState().indexReady.load(std::memory_order_acquire); }

int64_t vesk_indexed_file_count(void) { return engineState().indexedFileCount.load(std::memory_order_acquire); }

int64_t vesk_index_revision(void) { return indexStore().revision.load(std::memory_order_acquire); }

// The fallback is a static array because the pointer outlives the call. It isn't heap memory, so
// the result must not be passed to vesk_free_string.
const char* vesk_last_error(void) {
    static const char kEmpty[] = "";
    return guarded<const char*>(kEmpty, [] { return lastErrorForThisThread(); });
}

// Ends in std::free, so it takes only malloc-family memory; null does nothing.
void vesk_free_string(void* text) { std::free(text); }

// ---- indexing ------------------------------------------------------------

bool vesk_start_indexing(const char* drive, bool includeDirectories, bool allDrives) {
    return guarded(false, [&] { return startIndexing(drive, includeDirectories, allDrives, listDrives); });
}

bool vesk_load_cached_index(const char* drive, bool includeDirectories, bool allDrives) {
    return guarded(false, [&] { return loadCachedIndex(drive, includeDirectories, allDrives, listDrives); });
}

bool vesk_unload_index(void) {
    // Gives true on both paths; a throw shows only in the last-error text.
    return guarded(true, [] {
        unloadIndex();
        return true;
    });
}

char* scan_mft(const char* drive) {
    // The lambda's return type is spelled out because it returns both nullptr and a char*, which
    // deduction would reject.
    return guarded<char*>(nullptr, [&]() -> char* {
        const std::optional<std::vector<VolumeEntry>> entries = listVolumeEntries(drive);
        // Null means no listing; a listing without entries gives "[]".
        if (!entries) return nullptr;
        return returnText(writeVolumeEntries(*entries), "Failed to allocate scan_mft result buffer.");
    });
}

// ---- search --------------------------------------------------------------

char* vesk_search_files_json(const char* query, const char* extensions, uint64_t minSize, uint64_t maxSize,
                             int64_t minCreatedUnix, int64_t maxCreatedUnix, uint32_t maxResults, bool fetchMetadata,
                             uint32_t categoryMask) {
    // Filled by position: swapping neighbours of one type, such as minSize and maxSize, would
    // still compile.
    const SearchRequest request{query,          extensions, minSize,       maxSize,     minCreatedUnix,
                                maxCreatedUnix, maxResults, fetchMetadata, categoryMask};
    // A throw gives null, recorded under the same origin that searchAnswer hands to returnText.
    return guarded<char*>(nullptr, [&] { return searchAnswer(request); }, ErrorOrigin::Search);
}

bool vesk_cancel_search(void) {
    cancelSearches();
    return true;
}

// Must be called on the thread that ran the search, since any other thread reads its own copy.
bool vesk_get_last_search_timing(SearchTiming* out) {
    if (out == nullptr) return false;
    *out = lastTiming;
    return true;
}

// ---- duplicates ----------------------------------------------------------

char* vesk_find_duplicates_json(uint64_t minSize, uint32_t maxGroups, uint32_t maxFilesPerGroup) {
    return guarded<char*>(nullptr, [&]() -> char* {
        const std::optional<std::vector<DuplicateGroup>> groups =
            scanIndexForDuplicates(minSize, maxGroups, maxFilesPerGroup);
        if (!groups) return nullptr;
        return returnText(writeDuplicateGroups(*groups), "Failed to allocate duplicate results buffer.");
    });
}

// Passes on requestCancel's answer, unlike vesk_cancel_search, which returns true whatever was
// running.
bool vesk_cancel_duplicate_scan(void) { return duplicateScanState().requestCancel(); }

char* vesk_duplicate_scan_status_json(void) {
    return guarded<char*>(nullptr, [] {
        // Progress is 0.00 while totalFiles is 0 and is capped at 100: 1 of 3 files gives 33.33, 5
        // of 4 gives 100.00.
        return returnText(writeDuplicateScanStatus(duplicateScanState().status()),
                          "Failed to allocate duplicate status buffer.");
    });
}

// ---- drives and deletion -------------------------------------------------

char* vesk_list_drives_json(void) {
    return guarded<char*>(nullptr, [] {
        return returnText(writeDriveList(listDrives()), "Failed to allocate drives result buffer.");
    });
}

bool vesk_delete_path(const char* path, bool toRecycleBin) {
    // False is either deletePath's own answer or a throw caught by guarded().
    return guarded(false, [&] { return deletePath(path, toRecycleBin); });
}

}  // extern "C"
