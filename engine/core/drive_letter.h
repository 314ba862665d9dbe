// Naming a drive: every export that takes a drive turns its argument into one
// upper-case letter here.
#pragma once

#include <string>

namespace sorvanta {

// Null, empty or a text whose first character is not a letter gives C; a
// letter gives itself upper-cased (only the first character counts: "d:\" is
// D). An absolute path ("/home/me") gives the letter of the drive holding it:
// the mount holding the path (the longest mount point leading it, among all
// mounts), then the drive showing that mount's view ("/home" bound from
// "/mnt/data/home" names the drive of "/mnt/data"); C when no drive does.
std::u16string normaliseDriveLetter(const char* text);

}  // namespace sorvanta
