// A small reader for the JSON documents the engine returns (search hits,
// duplicate groups, the drive list): objects, arrays, strings, numbers,
// booleans and null. The client reads the engine's answers through this, not
// through the engine's own code, like any other client would.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta_cli {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string numberText;  // as written, for exact 64-bit integers
    std::string text;        // UTF-8; \udc80..\udcff alone as the byte 0x80..0xFF
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> members;

    // The member `key` of an object, or a null value.
    const JsonValue& operator[](const std::string& key) const;
    const std::string& str(const std::string& key) const { return (*this)[key].text; }
    const std::string& num(const std::string& key) const { return (*this)[key].numberText; }
};

// Parses `text`; false (and `error` set) when it is not one JSON value.
bool parseJson(std::string_view text, JsonValue& out, std::string& error);

}  // namespace sorvanta_cli
