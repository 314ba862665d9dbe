// Naming a drive: every export that takes a drive turns its argument into one
// upper-case letter here.
#pragma once

#include <string>

namespace sorvanta {

// Null, empty or a text whose first character is not a letter gives C; a
// letter gives itself upper-cased (only the first character counts: "d:\" is
// D). An absolute path ("/home/me") gives the letter of the drive whose mount
// point is the longest prefix of it, C when none is.
std::u16string normaliseDriveLetter(const char* text);

}  // namespace sorvanta
