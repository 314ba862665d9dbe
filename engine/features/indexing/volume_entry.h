// One entry read directly from a volume, as scan_mft reports it.
#pragma once

#include <string>

namespace sorvanta {

struct VolumeEntry {
    std::u16string name;
    std::u16string path;
    bool isDirectory = false;
};

}  // namespace sorvanta
