// Conversion between UTF-8 (file names, exported text) and UTF-16 (the
// engine's text), and from the ANSI code page (Windows-1252) to UTF-16.
//
// File names are bytes, and not every name is UTF-8. Names and the texts that
// carry them (paths, queries and drive arguments of the exports) convert
// reversibly: well-formed UTF-8 is decoded, and every byte of an ill-formed
// sequence becomes one lone surrogate U+DC80..U+DCFF (byte 0x80..0xFF; ASCII
// bytes are always well-formed), which the conversion back turns into that
// byte again. A text that no file holds (a file's content) is decoded with
// U+FFFD in place of each ill-formed sequence instead.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta::platform {

// Bytes of a name (or of a text that carries names) to UTF-16: well-formed
// UTF-8 decoded, each byte of an ill-formed sequence (a stray continuation
// byte, a truncated sequence, an overlong form, an encoded surrogate, a value
// above U+10FFFF) as the lone surrogate U+DC00 + byte. Nothing is dropped,
// and utf16ToUtf8 gives the bytes back.
std::u16string utf8ToUtf16(std::string_view bytes);

// Appends the conversion to `out` instead of returning a new string.
void appendUtf8AsUtf16(std::string_view bytes, std::u16string& out);

// UTF-16 to bytes, the inverse of utf8ToUtf16: a lone surrogate
// U+DC80..U+DCFF becomes its byte 0x80..0xFF, everything else UTF-8. Any other
// unpaired surrogate becomes U+FFFD (EF BF BD). The result is well-formed
// UTF-8 exactly when the text holds no lone U+DC80..U+DCFF.
std::string utf16ToUtf8(std::u16string_view utf16);

// Appends the conversion to `out`. False when it wrote a byte of a lone
// U+DC80..U+DCFF, so that what it appended is not well-formed UTF-8.
bool appendUtf16AsUtf8(std::u16string_view utf16, std::string& out);

// The position of the first lone surrogate U+DC80..U+DCFF (a byte of a name
// that was not UTF-8) at or after `from`, pairs read from the start as
// utf16ToUtf8 reads them; npos when there is none. `from` must not fall
// between the two units of a pair.
size_t findByteUnit(std::u16string_view utf16, size_t from = 0);

// Text from a file's content, UTF-8 to UTF-16, appended to `out`: every
// maximal ill-formed subsequence becomes one U+FFFD, nothing is dropped.
void appendUtf8TextAsUtf16(std::string_view utf8, std::u16string& out);

// The same, as a new string.
std::u16string utf8TextToUtf16(std::string_view utf8);

// Windows-1252 (the ANSI code page, in place of MultiByteToWideChar with
// CP_ACP) to UTF-16, appended to `out`: one unit per byte; the five bytes the
// code page leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) become U+FFFD.
void appendWindows1252AsUtf16(std::string_view bytes, std::u16string& out);

// True when `utf8` is well-formed UTF-8 (its UTF-16 holds no lone surrogate).
bool isValidUtf8(std::string_view utf8);

}  // namespace sorvanta::platform
