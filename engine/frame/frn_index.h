// Map from file reference number to position in the entry table.
//
// Open addressing with linear probing over one flat array of positions (4
// bytes a slot): the key of a slot is not stored but read from the entry the
// slot points at, through the caller's `keyOf(position)`. At a million entries
// that is 8 bytes per entry where a node-based map would cost more than the
// entries themselves. Removal shifts the following run back, so no tombstones
// accumulate under live updates.
//
// Walked drives number their entries 1, 2, 3 ... in table order. While the
// keys are exactly that, the map holds no slots at all (position = key - 1):
// a restored or walked index is searchable without building one. The first
// change that breaks the pattern builds the slots.
//
// Contract: while a slot holds position p (in the slot-less form: for every
// p below size()), keyOf(p) must give the key it was stored under; callers
// change the table only in an order that keeps this.
//
// Threading: none of its own; the index store's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/memory_hints.h"

namespace sorvanta {

class FrnIndex {
public:
    size_t size() const { return count_; }
    size_t memoryBytes() const { return slots_.capacity() * sizeof(uint32_t); }
    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
        numbered_ = true;
    }

    // Maps keyOf(p) → p for p = 0 .. n-1 in ascending order (a later position
    // wins for a repeated key): without slots when keyOf(p) is p + 1 for
    // every p, else in a table with at least 2n + 1 slots.
    template <typename KeyOf>
    void rebuild(size_t n, KeyOf keyOf) {
        size_t numbered = 0;
        while (numbered < n && keyOf(static_cast<uint32_t>(numbered)) == numbered + 1) ++numbered;
        if (numbered == n) {
            clear();
            count_ = n;
            return;
        }
        fillSlots(n, keyOf);
    }

    template <typename KeyOf>
    bool find(uint64_t frn, uint32_t& position, KeyOf keyOf) const {
        if (numbered_) {
            if (frn == 0 || frn > count_ || keyOf(static_cast<uint32_t>(frn - 1)) != frn) return false;
            position = static_cast<uint32_t>(frn - 1);
            return true;
        }
        if (slots_.empty()) return false;
        for (size_t i = home(frn);; i = next(i)) {
            const uint32_t v = slots_[i];
            if (v == kEmpty) return false;
            if (keyOf(v) == frn) {
                position = v;
                return true;
            }
        }
    }

    // Inserts or overwrites the position of `frn`.
    template <typename KeyOf>
    void set(uint64_t frn, uint32_t position, KeyOf keyOf) {
        if (numbered_) {
            if (position == count_ && frn == count_ + 1) {
                ++count_;  // the next number at the next position: still numbered
                return;
            }
            if (frn != 0 && frn <= count_ && position == frn - 1) return;
            fillSlots(count_, keyOf);
        }
        // Keep the load at or below three quarters so probe runs stay short.
        if ((count_ + 1) * 4 > slots_.size() * 3) grow(keyOf);
        for (size_t i = home(frn);; i = next(i)) {
            const uint32_t v = slots_[i];
            if (v == kEmpty) {
                slots_[i] = position;
                ++count_;
                return;
            }
            if (keyOf(v) == frn) {
                slots_[i] = position;
                return;
            }
        }
    }

    template <typename KeyOf>
    void erase(uint64_t frn, KeyOf keyOf) {
        if (numbered_) {
            if (frn == 0 || frn > count_) return;
            if (frn == count_) {
                --count_;  // the last number: the rest stay numbered
                return;
            }
            fillSlots(count_, keyOf);
        }
        if (slots_.empty()) return;
        size_t i = home(frn);
        for (;; i = next(i)) {
            if (slots_[i] == kEmpty) return;
            if (keyOf(slots_[i]) == frn) break;
        }
        // Backward shift: move later members of the probe run into the hole
        // unless their home lies cyclically within (hole, their slot].
        size_t hole = i;
        for (size_t j = next(i); slots_[j] != kEmpty; j = next(j)) {
            const size_t h = home(keyOf(slots_[j]));
            const bool staysPut = (hole <= j) ? (hole < h && h <= j) : (hole < h || h <= j);
            if (staysPut) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole] = kEmpty;
        --count_;
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    static uint64_t mix(uint64_t k) {
        // Walked drives number their entries 1, 2, 3 ...; the finaliser
        // spreads such runs evenly over the table.
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return k;
    }
    // Maps the hash onto [0, size) without a division.
    size_t home(uint64_t key) const {
        return static_cast<size_t>((static_cast<unsigned __int128>(mix(key)) * slots_.size()) >> 64);
    }
    size_t next(size_t i) const { return i + 1 == slots_.size() ? 0 : i + 1; }

    // Slots for keyOf(p) → p, p = 0 .. n-1, in a table of 2n + 1 slots (also
    // how the slot-less form is left: n = size()).
    template <typename KeyOf>
    void fillSlots(size_t n, KeyOf keyOf) {
        numbered_ = false;
        slots_.assign(2 * n + 1, kEmpty);
        count_ = 0;
        // While the keys ascend strictly (how walks number their entries, and
        // the order a restored cache keeps) they are distinct: each goes into
        // the first free slot from its home without reading the keys met on
        // the way, and the slot a few keys ahead is fetched early. About
        // twice as fast as set() on a large table, whose slots and entries
        // are cache misses (bench/index_bench.cpp, "install"). From the first
        // key out of order on, set() takes over.
        constexpr size_t kAhead = 16;
        size_t p = 0;
        for (; p < n; ++p) {
            const uint64_t key = keyOf(static_cast<uint32_t>(p));
            if (p > 0 && key <= keyOf(static_cast<uint32_t>(p - 1))) break;
            if (p + kAhead < n) __builtin_prefetch(&slots_[home(keyOf(static_cast<uint32_t>(p + kAhead)))], 1);
            size_t i = home(key);
            while (slots_[i] != kEmpty) i = next(i);
            slots_[i] = static_cast<uint32_t>(p);
            ++count_;
        }
        for (; p < n; ++p) set(keyOf(static_cast<uint32_t>(p)), static_cast<uint32_t>(p), keyOf);
    }

    template <typename KeyOf>
    void grow(KeyOf keyOf) {
        auto old = std::move(slots_);
        slots_.assign(old.size() < 8 ? 16 : old.size() * 2, kEmpty);
        count_ = 0;
        for (uint32_t v : old) {
            if (v != kEmpty) set(keyOf(v), v, keyOf);
        }
    }

    std::vector<uint32_t, platform::LargePageAllocator<uint32_t>> slots_;
    size_t count_ = 0;
    bool numbered_ = true;  // keys 1 .. count_ at positions 0 .. count_-1, no slots
};

}  // namespace sorvanta
