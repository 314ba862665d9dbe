// How many items a file system holds: lets a walk of a whole drive size its tables once instead of
// growing them step by step.
//
// Threading: safe from any thread.
#pragma once

#include <cstdint>
#include <string>

namespace sorvanta::platform {

// The number of files, folders and other items in use on the file system
// mounted at `mountPoint` (native bytes). 0 when `mountPoint` is not the
// root of a mount (a folder inside one tells nothing about its own size) or
// the file system does not count its items.
uint64_t itemsInUseAt(const std::string& mountPoint);

}  // namespace sorvanta::platform
