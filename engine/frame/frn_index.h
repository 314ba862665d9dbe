// Map from file reference number to position in the entry table.
//
// Open addressing with linear probing over two flat arrays (12 bytes a slot,
// no per-element allocation): at a million entries a node-based map would cost
// more than the entries themselves. Removal shifts the following run back, so
// no tombstones accumulate under live updates.
//
// Threading: none of its own; the index store's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sorvanta {

class FrnIndex {
public:
    size_t size() const { return count_ + (hasZero_ ? 1 : 0); }
    void clear();
    // Room for at least `slots` keys before the table grows.
    void reserve(size_t slots);
    // Inserts or overwrites.
    void set(uint64_t frn, uint32_t position);
    bool find(uint64_t frn, uint32_t& position) const;
    void erase(uint64_t frn);
    size_t memoryBytes() const { return keys_.capacity() * 8 + values_.capacity() * 4; }

private:
    size_t home(uint64_t key) const;
    void rehash(size_t capacity);

    // Key 0 marks an empty slot; the key 0 itself is kept aside.
    std::vector<uint64_t> keys_;
    std::vector<uint32_t> values_;
    size_t count_ = 0;
    bool hasZero_ = false;
    uint32_t zeroValue_ = 0;
};

}  // namespace sorvanta
