// Search answers of any bytes: the desktop client's reader must accept an
// answer as a whole or reject it, never crash, hang or recurse.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/search_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto hits = sorvanta::app::parseSearchResults(std::string_view(reinterpret_cast<const char*>(data), size));
    size_t units = 0;
    for (const auto& h : hits) units += h.name.size() + h.path.size() + h.extension.size();
    return units == SIZE_MAX ? 1 : 0;
}
