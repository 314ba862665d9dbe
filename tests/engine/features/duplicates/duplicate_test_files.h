// Files for duplicate-finder tests: deterministic contents written into a
// temporary folder and installed as the process's index.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/entry_table.h"
#include "engine/core/index_store.h"
#include "engine/core/path_names.h"
#include "platform/text_encoding.h"

namespace sorvanta::test {

// `size` bytes that differ from the bytes of every other seed.
inline std::string content(size_t size, uint32_t seed) {
    std::string out(size, '\0');
    uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
    for (size_t i = 0; i < size; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        out[i] = static_cast<char>(state >> 56);
    }
    return out;
}

// Makes `paths` the index, in this order (a path ending in '/' is a folder),
// and the index ready.
inline void installIndex(const std::vector<std::string>& paths) {
    EntryTable table;
    uint64_t frn = 100;
    for (std::string path : paths) {
        const bool folder = !path.empty() && path.back() == '/';
        if (folder) path.pop_back();
        const std::u16string wide = platform::utf8ToUtf16(path);
        table.append(frn++, 0, wide, folder ? u"" : extensionOf(nameOf(wide)), folder, folder ? 5 : 3);
    }
    IndexStore& store = indexStore();
    std::unique_lock lock(store.lock);
    installEntries(store, std::move(table));
    engineState().indexReady = true;
}

}  // namespace sorvanta::test
