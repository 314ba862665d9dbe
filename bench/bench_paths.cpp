/*
 * Fills the engine's index with paths gathered from the local disk, so that benchmarks can run on
 * it. collectPaths makes the list and installPaths turns it into entries, swaps them into the
 * shared index store and waits for the filter. The build time is kept in a file-wide variable that
 * the next install overwrites, so filterBuildMs and filterBytes are to be read after installPaths.
 */
#include "bench/bench_paths.h"

#include <chrono>
#include <filesystem>
#include <mutex>
#include <shared_mutex>

#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/path_names.h"
#include "engine/core/file_category.h"
#include "engine/core/gram_upkeep.h"
#include "platform/text_encoding.h"

namespace fs = std::filesystem;

namespace sorvanta::bench {

namespace {
double filterBuild = 0;
}  // namespace

std::vector<std::string> collectPaths(size_t wanted) {
    std::vector<std::string> base;
    for (const char* top : {"/usr", "/etc", "/var", "/opt", "/home", "/root", "/srv", "/work"}) {
        std::error_code ec;
        fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
        // An error ends the walk of this top folder only; the next one starts with a fresh error
        // code.
        for (; !ec && it != end; it.increment(ec)) {
            base.push_back(it->path().string());
            if (base.size() >= wanted) break;
        }
        if (base.size() >= wanted) break;
    }
    std::vector<std::string> paths;
    paths.reserve(wanted);
    // With 3 paths found and 7 wanted, the result is 3 unchanged, 3 under /mirror1 and 1 under
    // /mirror2. The check for an empty base prevents an endless loop when nothing was found.
    for (int copy = 0; paths.size() < wanted && !base.empty(); ++copy) {
        const std::string prefix = copy == 0 ? "" : "/mirror" + std::to_string(copy);
        for (const auto& p : base) {
            if (paths.size() >= wanted) break;
            paths.push_back(prefix + p);
        }
    }
    return paths;
}

size_t installPaths(const std::vector<std::string>& paths) {
    EntryTable table;
    // Records only: a folder's text is kept once for all its entries, so
    // the paths' length overstates the text by far.
    table.reserve(paths.size());
    uint64_t frn = 1;
    for (const auto& p : paths) {
        const std::u16string path = platform::utf8ToUtf16(p);
        const std::u16string ext = extensionOf(nameOf(path));
        table.append(frn++, 0, path, ext, false, categoryOf(false, ext));
    }
    IndexStore& store = indexStore();
    {
        // The table is built before the lock is taken, so readers are shut out only while it is
        // installed.
        std::unique_lock lock(store.lock);
        installEntries(store, std::move(table));
    }
    // The filter is built behind the install; the figures are of the index
    // with it.
    const auto start = std::chrono::steady_clock::now();
    waitForGramBuilds(indexStore());
    filterBuild = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    size_t storeBytes = 0;
    {
        std::shared_lock lock(store.lock);
        storeBytes = store.entries.memoryBytes() + store.frnToIndex.memoryBytes() + store.grams.memoryBytes();
    }
    EngineState& state = engineState();
    // The count is stored before the ready flag: with release order, a thread that sees the flag
    // through an acquire load also sees the count and the entries.
    state.indexedFileCount.store(int64_t(paths.size()), std::memory_order_release);
    state.indexReady.store(true, std::memory_order_release);
    return storeBytes;
}

double filterBuildMs() { return filterBuild; }

size_t filterBytes() {
    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    return store.grams.memoryBytes();
}

}  // namespace sorvanta::bench
