/*
 * Remembers the extension id and category worked out for each spelling, so that a repeated one
 * costs only a hash and a comparison. Both public forms share one lookup, which probes a slot
 * table, fills a free slot on a miss and doubles the table when needed.
 */
#include "engine/features/indexing/extension_memo.h"

#include "engine/core/path_names.h"
#include "engine/core/file_category.h"

namespace sorvanta {

namespace {

constexpr size_t kFirstSlots = 64;

// FNV-1a over the units: a narrow name hashes as its UTF-16 form does.
template <typename Unit>
size_t hashOf(std::basic_string_view<Unit> spelling) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (Unit c : spelling) h = (h ^ static_cast<std::make_unsigned_t<Unit>>(c)) * 0x100000001b3ull;
    return static_cast<size_t>(h ^ (h >> 32));
}

template <typename Unit>
bool sameUnits(const std::u16string& known, std::basic_string_view<Unit> spelling) {
    if (known.size() != spelling.size()) return false;
    for (size_t i = 0; i < known.size(); ++i) {
        // The cast to unsigned keeps a byte such as 0xE9 at 0x00E9 where char is signed; sign
        // extension would give 0xFFE9.
        if (known[i] != static_cast<char16_t>(static_cast<std::make_unsigned_t<Unit>>(spelling[i]))) return false;
    }
    return true;
}

}  // namespace

ExtensionMemo::Kind ExtensionMemo::of(std::u16string_view name, bool isDirectory) {
    return lookup(extensionSpelling(name), isDirectory);
}

ExtensionMemo::Kind ExtensionMemo::ofNarrow(std::string_view name, bool isDirectory) {
    return lookup(extensionSpelling(name), isDirectory);
}

template <typename Unit>
ExtensionMemo::Kind ExtensionMemo::lookup(std::basic_string_view<Unit> spelling, bool isDirectory) {
    if (slots_.empty()) slots_.resize(kFirstSlots);
    const size_t mask = slots_.size() - 1;
    size_t at = hashOf(spelling) & mask;
    while (slots_[at].used && !sameUnits(slots_[at].spelling, spelling)) at = (at + 1) & mask;
    Slot& slot = slots_[at];
    Kind kind = slot.kind;
    if (!slot.used) {
        slot.spelling.assign(spelling.begin(), spelling.end());
        const std::u16string extension = foldExtension(slot.spelling);
        kind = slot.kind = Kind{table_.extensionIdOf(extension), categoryOf(false, extension)};
        slot.used = true;
        // A free slot must remain, or the probe for an unseen spelling would never end. With 64
        // slots the 33rd spelling gives 66 > 64 and doubles them to 128.
        if (++used_ * 2 > slots_.size()) grow();  // moves the slots: `kind` is a copy
    }
    // Only the copy changes: the slot keeps the file category, so files and folders can share a
    // spelling.
    if (isDirectory) kind.category = categoryOf(true, {});
    return kind;
}

// Doubles the table, keeping it at most half full.
void ExtensionMemo::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    const size_t mask = slots_.size() - 1;
    for (Slot& slot : old) {
        if (!slot.used) continue;
        // Stored spellings all differ, so the first free slot will do without comparing.
        size_t at = hashOf(std::u16string_view(slot.spelling)) & mask;
        while (slots_[at].used) at = (at + 1) & mask;
        slots_[at] = std::move(slot);
    }
}

}  // namespace sorvanta
