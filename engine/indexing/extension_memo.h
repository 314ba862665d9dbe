// The extension id and category of the items of one entry table, worked out
// once per spelling of an extension: a drive holds hundreds of thousands of
// names but a few thousand extensions, and folding, interning and looking up
// the category of each name again cost the walk and the volume enumeration a
// few percent of their time.
//
// Threading: none; one memo per table being filled.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/frame/entry_table.h"

namespace sorvanta {

class ExtensionMemo {
public:
    struct Kind {
        uint32_t extensionId = 0;  // in the table the memo was made for
        uint8_t category = 0;
    };

    explicit ExtensionMemo(EntryTable& table) : table_(table) {}

    // What extensionOf(name), interned in the table, and categoryOf give.
    Kind of(std::u16string_view name, bool isDirectory);
    // The same for a name given one byte per unit (an ASCII name's bytes).
    Kind ofNarrow(std::string_view name, bool isDirectory);

private:
    Kind ofSpelling(std::u16string_view spelling, bool isDirectory);

    // Extensions are a few units long: an inline FNV-1a beats a general
    // string hash called out of line.
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::u16string_view s) const {
            uint64_t h = 0xcbf29ce484222325ull;
            for (char16_t c : s) h = (h ^ c) * 0x100000001b3ull;
            return static_cast<size_t>(h ^ (h >> 32));
        }
    };
    EntryTable& table_;
    std::unordered_map<std::u16string, Kind, Hash, std::equal_to<>> known_;  // by spelling; file categories
    std::u16string spelling_;
};

}  // namespace sorvanta
