// Map from file reference number to position in the entry table.
//
// Open addressing with linear probing over one flat array of positions (4
// bytes a slot): the key of a slot is not stored but read from the entry the
// slot points at, through the caller's `keyOf(position)`. At a million entries
// that is 8 bytes per entry where a node-based map would cost more than the
// entries themselves. Removal shifts the following run back, so no tombstones
// accumulate under live updates.
//
// A key is a reference number with the number of the drive it belongs to:
// an index of several drives holds the same numbers on different drives
// (inode numbers repeat across file systems, the walk numbers every drive
// 1, 2, 3 ...). A single drive's entries are all drive 0, and a plain
// number converts to that key.
//
// A key may be held at several positions: a file with several names (hard
// links) has an entry per name, all with its one reference number.
//
// Walked drives number their entries 1, 2, 3 ... in table order. While the
// keys are exactly that, on one drive, the map holds no slots at all
// (position = number - 1): a restored or walked index is searchable without
// building one. The first change that breaks the pattern builds the slots.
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

// A reference number and the drive (of the indexed ones) it belongs to.
struct DriveFrn {
    uint64_t frn = 0;
    uint16_t drive = 0;

    DriveFrn() = default;
    // NOLINTNEXTLINE(google-explicit-constructor): a plain number is a number of drive 0
    DriveFrn(uint64_t number, uint16_t driveNumber = 0) : frn(number), drive(driveNumber) {}
    bool operator==(const DriveFrn&) const = default;
};

class FrnIndex {
public:
    // Number of positions held (a key held at several positions counts once per position).
    size_t size() const { return count_; }
    size_t memoryBytes() const { return platform::heldBytes(slots_.capacity() * sizeof(uint32_t)); }
    void clear() {
        slots_.clear();
        slots_.shrink_to_fit();
        count_ = 0;
        numbered_ = true;
        numberedDrive_ = 0;
    }

    // Maps keyOf(p) → p for p = 0 .. n-1 (a key repeated at several
    // positions is held at each of them): without slots when keyOf(p) is
    // p + 1 on one drive for every p, else in a table with at least 2n + 1
    // slots.
    template <typename KeyOf>
    void rebuild(size_t n, KeyOf keyOf) {
        const uint16_t drive = n == 0 ? 0 : DriveFrn(keyOf(0)).drive;
        size_t numbered = 0;
        while (numbered < n && DriveFrn(keyOf(static_cast<uint32_t>(numbered))) == DriveFrn(numbered + 1, drive)) {
            ++numbered;
        }
        if (numbered == n) {
            clear();
            count_ = n;
            numberedDrive_ = drive;
            return;
        }
        fillSlots(n, keyOf);
    }

    // The latest position of `frn`.
    template <typename KeyOf>
    bool find(DriveFrn frn, uint32_t& position, KeyOf keyOf) const {
        bool found = false;
        forEach(frn, keyOf, [&](uint32_t p) {
            if (!found || p > position) position = p;
            found = true;
            return true;
        });
        return found;
    }

    // The first position of `frn` that `accept(position)` takes.
    template <typename KeyOf, typename Accept>
    bool findIf(DriveFrn frn, uint32_t& position, KeyOf keyOf, Accept accept) const {
        bool found = false;
        forEach(frn, keyOf, [&](uint32_t p) {
            if (!accept(p)) return true;
            position = p;
            found = true;
            return false;
        });
        return found;
    }

    // Calls visit(position) for every position of `frn` until it returns false.
    template <typename KeyOf, typename Visit>
    void forEach(DriveFrn frn, KeyOf keyOf, Visit visit) const {
        if (numbered_) {
            if (frn.frn != 0 && frn.frn <= count_ && DriveFrn(keyOf(static_cast<uint32_t>(frn.frn - 1))) == frn) {
                visit(static_cast<uint32_t>(frn.frn - 1));
            }
            return;
        }
        if (slots_.empty()) return;
        for (size_t i = home(frn);; i = next(i)) {
            const uint32_t v = slots_[i];
            if (v == kEmpty) return;
            if (DriveFrn(keyOf(v)) == frn && !visit(v)) return;
        }
    }

    // Adds `position` as a position of `frn`, which may have others (the
    // names of a file with several). keyOf(position) must already be `frn`.
    template <typename KeyOf>
    void insert(DriveFrn frn, uint32_t position, KeyOf keyOf) {
        if (numbered_) {
            if (count_ == 0) numberedDrive_ = frn.drive;
            if (position == count_ && frn == DriveFrn(count_ + 1, numberedDrive_)) {
                ++count_;  // the next number at the next position: still numbered
                return;
            }
            fillSlots(count_, keyOf);
        }
        // Keep the load at or below three quarters so probe runs stay short.
        if ((count_ + 1) * 4 > slots_.size() * 3) grow(keyOf);
        place(frn, position);
        ++count_;
    }

    // Removes `position` from the positions of `frn`; nothing when it is not one.
    template <typename KeyOf>
    void erase(DriveFrn frn, uint32_t position, KeyOf keyOf) {
        if (numbered_) {
            if (frn.frn == 0 || frn.frn > count_ || position != frn.frn - 1 || frn.drive != numberedDrive_) return;
            if (frn.frn == count_) {
                --count_;  // the last number: the rest stay numbered
                return;
            }
            fillSlots(count_, keyOf);
        }
        if (slots_.empty()) return;
        size_t i = home(frn);
        for (;; i = next(i)) {
            if (slots_[i] == kEmpty) return;
            if (slots_[i] == position) break;
        }
        // Backward shift: move later members of the probe run into the hole
        // unless their home lies cyclically within (hole, their slot].
        size_t hole = i;
        for (size_t j = next(i); slots_[j] != kEmpty; j = next(j)) {
            const size_t h = home(DriveFrn(keyOf(slots_[j])));
            const bool staysPut = (hole <= j) ? (hole < h && h <= j) : (hole < h || h <= j);
            if (staysPut) continue;
            slots_[hole] = slots_[j];
            hole = j;
        }
        slots_[hole] = kEmpty;
        --count_;
    }

    // Position `from` of `frn` becomes `to` (an entry about to move within
    // the table). With slots, no key is read; the slot-less form is left
    // first, reading every key as it is.
    template <typename KeyOf>
    void move(DriveFrn frn, uint32_t from, uint32_t to, KeyOf keyOf) {
        if (numbered_) fillSlots(count_, keyOf);
        if (slots_.empty()) return;
        for (size_t i = home(frn);; i = next(i)) {
            if (slots_[i] == kEmpty) return;
            if (slots_[i] == from) {
                slots_[i] = to;
                return;
            }
        }
    }

private:
    static constexpr uint32_t kEmpty = 0xFFFFFFFFu;

    static uint64_t mix(DriveFrn key) {
        // Walked drives number their entries 1, 2, 3 ...; the finaliser
        // spreads such runs evenly over the table, and the drive number,
        // folded in first, the same numbers of different drives.
        uint64_t k = key.frn + key.drive * 0x9E3779B97F4A7C15ull;
        k ^= k >> 33;
        k *= 0xff51afd7ed558ccdull;
        k ^= k >> 33;
        k *= 0xc4ceb9fe1a85ec53ull;
        k ^= k >> 33;
        return k;
    }
    // Maps the hash onto [0, size) without a division.
    size_t home(DriveFrn key) const {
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
        // Every key goes into the first free slot from its home without
        // reading the keys met on the way (a key held at several positions
        // takes a slot for each), and the slot a few keys ahead is fetched
        // early: its slots and entries are cache misses on a large table
        // (bench/index_bench.cpp, "install").
        constexpr size_t kAhead = 16;
        for (size_t p = 0; p < n; ++p) {
            if (p + kAhead < n) {
                __builtin_prefetch(&slots_[home(DriveFrn(keyOf(static_cast<uint32_t>(p + kAhead))))], 1);
            }
            place(DriveFrn(keyOf(static_cast<uint32_t>(p))), static_cast<uint32_t>(p));
        }
        count_ = n;
    }

    // Puts `position` into the first free slot of the run of `frn`.
    void place(DriveFrn frn, uint32_t position) {
        size_t i = home(frn);
        while (slots_[i] != kEmpty) i = next(i);
        slots_[i] = position;
    }

    template <typename KeyOf>
    void grow(KeyOf keyOf) {
        auto old = std::move(slots_);
        slots_.assign(old.size() < 8 ? 16 : old.size() * 2, kEmpty);
        for (uint32_t v : old) {
            if (v != kEmpty) place(DriveFrn(keyOf(v)), v);
        }
    }

    std::vector<uint32_t, platform::LargePageAllocator<uint32_t>> slots_;
    size_t count_ = 0;
    bool numbered_ = true;  // keys 1 .. count_ at positions 0 .. count_-1, no slots
    uint16_t numberedDrive_ = 0;  // the drive of those keys
};

}  // namespace sorvanta
