// Conversion between UTF-8 (file names, exported text) and UTF-16 (the
// engine's text), and from the ANSI code page (Windows-1252) to UTF-16.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta::platform {

// UTF-8 to UTF-16. Every maximal ill-formed subsequence (a stray continuation
// byte, a truncated sequence, an overlong form, an encoded surrogate, a value
// above U+10FFFF) becomes one U+FFFD; nothing is dropped.
std::u16string utf8ToUtf16(std::string_view utf8);

// Appends the conversion to `out` instead of returning a new string.
void appendUtf8AsUtf16(std::string_view utf8, std::u16string& out);

// UTF-16 to UTF-8. An unpaired surrogate becomes U+FFFD (EF BF BD).
std::string utf16ToUtf8(std::u16string_view utf16);

// Appends the conversion to `out`.
void appendUtf16AsUtf8(std::u16string_view utf16, std::string& out);

// Windows-1252 (the ANSI code page, in place of MultiByteToWideChar with
// CP_ACP) to UTF-16, appended to `out`: one unit per byte; the five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
void appendWindows1252AsUtf16(std::string_view bytes, std::u16string& out);

// True when `utf8` is well-formed UTF-8 (so a round trip gives it back).
bool isValidUtf8(std::string_view utf8);

}  // namespace sorvanta::platform
