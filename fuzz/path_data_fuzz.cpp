// Path data of any text: the path reader must stop at the first error and
// make at most one step per character read, whatever the numbers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "icons/path_data.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One unit per byte: the language is ASCII, anything else only stops it.
    const std::u16string text(data, data + size);
    const auto steps = sorvanta::icons::buildPathFigures(text);
    if (steps.size() > text.size()) __builtin_trap();
    return 0;
}
