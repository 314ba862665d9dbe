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
#include <vector>

#include "engine/core/entry_table.h"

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
    // A spelling seen, in an open-addressed table of a power-of-two size:
    // a lookup per name is one inline hash and a probe or two, with no
    // conversion of a narrow name and no division for a bucket.
    struct Slot {
        std::u16string spelling;
        Kind kind;
        bool used = false;
    };
    template <typename Unit>
    Kind lookup(std::basic_string_view<Unit> spelling, bool isDirectory);
    void grow();

    EntryTable& table_;
    std::vector<Slot> slots_;  // file categories
    size_t used_ = 0;
};

}  // namespace sorvanta
