// Cache files of any bytes: the reader must accept a file as a whole or
// reject it, never crash, hang or allocate without bound. The configuration
// asked for is taken from the input's own flags field, so that the fuzzer
// reaches past the header checks; drive C is asked for (the seeds record C).
#include <cstddef>
#include <cstdint>

#include "engine/features/cache/cache_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t flags = size > 8 ? data[8] : 0;
    const auto snapshot =
        sorvanta::parseCacheBytes(data, size, u"C", (flags & 1) != 0, (flags & 2) != 0);
    if (snapshot) {
        // Touch what was read, as an install would.
        size_t units = 0;
        for (size_t i = 0; i < snapshot->scan.entries.size(); ++i) units += snapshot->scan.entries.path(i).size();
        for (const auto& [frn, node] : snapshot->scan.directories) units += node.name.size() + (frn & 1);
        if (units == SIZE_MAX) return 1;
    }
    return 0;
}
