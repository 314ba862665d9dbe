#include "engine/frame/frn_index.h"

namespace sorvanta {

namespace {

uint64_t mix(uint64_t k) {
    // Walked drives number their entries 1, 2, 3 ...; the finaliser spreads
    // such runs evenly over the table.
    k ^= k >> 33;
    k *= 0xff51afd7ed558ccdull;
    k ^= k >> 33;
    k *= 0xc4ceb9fe1a85ec53ull;
    k ^= k >> 33;
    return k;
}

}  // namespace

size_t FrnIndex::home(uint64_t key) const {
    // Maps the hash onto [0, capacity) without a division.
    return static_cast<size_t>((static_cast<unsigned __int128>(mix(key)) * keys_.size()) >> 64);
}

void FrnIndex::clear() {
    keys_.clear();
    keys_.shrink_to_fit();
    values_.clear();
    values_.shrink_to_fit();
    count_ = 0;
    hasZero_ = false;
}

void FrnIndex::reserve(size_t slots) {
    if (slots > keys_.size()) rehash(slots);
}

void FrnIndex::rehash(size_t capacity) {
    std::vector<uint64_t> oldKeys = std::move(keys_);
    std::vector<uint32_t> oldValues = std::move(values_);
    keys_.assign(capacity, 0);
    values_.assign(capacity, 0);
    count_ = 0;
    for (size_t i = 0; i < oldKeys.size(); ++i) {
        if (oldKeys[i] != 0) set(oldKeys[i], oldValues[i]);
    }
}

void FrnIndex::set(uint64_t frn, uint32_t position) {
    if (frn == 0) {
        hasZero_ = true;
        zeroValue_ = position;
        return;
    }
    // Keep the load at or below three quarters so probe runs stay short.
    if ((count_ + 1) * 4 > keys_.size() * 3) rehash(keys_.size() < 8 ? 16 : keys_.size() * 2);
    const size_t cap = keys_.size();
    size_t i = home(frn);
    while (keys_[i] != 0) {
        if (keys_[i] == frn) {
            values_[i] = position;
            return;
        }
        if (++i == cap) i = 0;
    }
    keys_[i] = frn;
    values_[i] = position;
    ++count_;
}

bool FrnIndex::find(uint64_t frn, uint32_t& position) const {
    if (frn == 0) {
        position = zeroValue_;
        return hasZero_;
    }
    if (keys_.empty()) return false;
    const size_t cap = keys_.size();
    size_t i = home(frn);
    while (keys_[i] != 0) {
        if (keys_[i] == frn) {
            position = values_[i];
            return true;
        }
        if (++i == cap) i = 0;
    }
    return false;
}

void FrnIndex::erase(uint64_t frn) {
    if (frn == 0) {
        hasZero_ = false;
        return;
    }
    if (keys_.empty()) return;
    const size_t cap = keys_.size();
    size_t i = home(frn);
    while (keys_[i] != frn) {
        if (keys_[i] == 0) return;
        if (++i == cap) i = 0;
    }
    // Backward-shift: move later members of the probe run into the hole when
    // their home slot does not lie cyclically within (hole, their slot].
    size_t hole = i;
    size_t j = i;
    for (;;) {
        if (++j == cap) j = 0;
        if (keys_[j] == 0) break;
        const size_t h = home(keys_[j]);
        const bool staysPut = (hole <= j) ? (hole < h && h <= j) : (hole < h || h <= j);
        if (staysPut) continue;
        keys_[hole] = keys_[j];
        values_[hole] = values_[j];
        hole = j;
    }
    keys_[hole] = 0;
    --count_;
}

}  // namespace sorvanta
