// The search client's reader of the engine's search answer: a JSON array of
// hit objects with nine known keys. It reads exactly what the engine writes
// and a little more (commas optional, a missing closing "]" accepted), and
// rejects the whole answer on anything else, so a half-read answer is never
// shown. Plain C++ without Qt, so that it can be fuzzed on its own.
// Thread-safe: a pure function of its input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::app {

// One object of the answer; members absent from it keep these defaults.
struct JsonHit {
    std::u16string name;
    std::u16string path;
    std::u16string extension;
    uint64_t size = 0;
    int64_t createdUnix = 0;
    int64_t modifiedUnix = 0;
    int64_t changedUnix = 0;
    bool isDirectory = false;
    uint32_t category = 0;  // read but unused: the client classifies itself
};

// Reads the UTF-8 answer. Any failure (not an array, an unknown key, a bad
// value, an unterminated object or string) returns an empty list: nothing
// read before the failure is kept. Never crashes on any input.
std::vector<JsonHit> parseSearchResults(std::string_view utf8);

// UTF-8 to UTF-16; each ill-formed sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);

}  // namespace sorvanta::app
