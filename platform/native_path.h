// Turning the engine's UTF-16 paths back into the bytes the system knows.
//
// File names on Linux are bytes; the engine keeps them as UTF-16, each byte of
// a name that is not UTF-8 as a lone surrogate U+DC80..U+DCFF (see
// text_encoding.h), so the original bytes can always be had again and every
// system call names the very item that was listed.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta::platform {

// The bytes of `path` (utf16ToUtf8); false when it holds what no file name
// can: a NUL, or an unpaired surrogate other than U+DC80..U+DCFF.
bool nativePath(std::u16string_view path, std::string& out);

}  // namespace sorvanta::platform
