// Turning the engine's UTF-16 paths back into the bytes the system knows.
//
// File names on Linux are bytes; the engine keeps them as UTF-16 with every
// ill-formed byte turned into U+FFFD. Such a path no longer names the item,
// so actions on it must fail rather than touch another file.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta::platform {

// The UTF-8 bytes of `path`; false when it holds U+FFFD (a name that was not
// UTF-8 on disk), an unpaired surrogate or a NUL, so that no system call is
// made with a path that would name something else.
bool nativePath(std::u16string_view path, std::string& out);

}  // namespace sorvanta::platform
