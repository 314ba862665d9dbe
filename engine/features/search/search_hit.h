// One search result as the search collects it and the result document
// writes it.
#pragma once

#include <cstdint>
#include <string>

namespace sorvanta {

struct SearchHit {
    std::u16string name;       // nameOf(path)
    std::u16string path;
    std::u16string extension;  // as stored: lower case, no dot
    uint64_t size = 0;
    int64_t createdUnix = 0;
    int64_t modifiedUnix = 0;
    int64_t changedUnix = 0;
    bool isDirectory = false;
    uint8_t category = 3;
};

}  // namespace sorvanta
