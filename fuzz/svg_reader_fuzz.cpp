// Icon files of any bytes: the SVG reader must read or refuse them, never
// crash, and stay linear however the attribute search runs into later
// elements.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "icons/icon_text.h"
#include "icons/path_data.h"
#include "icons/svg_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::u16string text = sorvanta::icons::decodeIconText(std::string_view(reinterpret_cast<const char*>(data), size));
    sorvanta::icons::VectorIcon icon;
    if (!sorvanta::icons::readSvgIconText(text, icon)) return 0;
    // What the renderer does with the result, short of painting.
    size_t steps = 0;
    for (const auto& shape : icon.shapes) steps += sorvanta::icons::buildPathFigures(shape.pathData).size();
    return steps == SIZE_MAX ? 1 : 0;
}
