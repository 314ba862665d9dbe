/*
 * Computes the checksum incrementally, with a result that depends on the bytes and not on how they
 * are split across update() calls. update() folds whole 32-byte stripes into four lanes and keeps
 * the remainder, always under 32 bytes, in pending_. digest() combines lanes, total length and
 * remainder in local variables, leaving the state untouched.
 */
#include "engine/features/cache/cache_checksum.h"

#include <bit>
#include <cstring>

namespace sorvanta {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
constexpr uint64_t kPrime3 = 0x165667B19E3779F9ull;
constexpr uint64_t kPrime4 = 0x85EBCA77C2B2AE63ull;
constexpr uint64_t kPrime5 = 0x27D4EB2F165667C5ull;

// Little-endian loads whatever the host's order.
uint64_t load64(const unsigned char* p) {
    uint64_t v;
    // Copied rather than cast, as `p` may have any alignment.
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}

uint32_t load32(const unsigned char* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

uint64_t round(uint64_t acc, uint64_t input) {
    acc += input * kPrime2;
    acc = std::rotl(acc, 31);
    return acc * kPrime1;
}

uint64_t mergeRound(uint64_t acc, uint64_t value) {
    acc ^= round(0, value);
    return acc * kPrime1 + kPrime4;
}

}  // namespace

// The lanes' start values for seed 0; the unsigned sums and differences wrap on purpose.
StreamChecksum::StreamChecksum() : lanes_{kPrime1 + kPrime2, kPrime2, 0, 0 - kPrime1} {}

void StreamChecksum::update(const void* data, size_t length) {
    auto p = static_cast<const unsigned char*>(data);
    totalLength_ += length;
    if (pendingLength_ + length < 32) {
        // The check keeps a null `data` with length 0 away from memcpy.
        if (length > 0) std::memcpy(pending_ + pendingLength_, p, length);
        pendingLength_ += length;
        return;
    }
    if (pendingLength_ > 0) {
        // With 20 bytes pending and 50 new, 12 complete the stripe, 32 go through the loop below
        // and 6 stay pending.
        const size_t fill = 32 - pendingLength_;
        std::memcpy(pending_ + pendingLength_, p, fill);
        for (int lane = 0; lane < 4; ++lane) lanes_[lane] = round(lanes_[lane], load64(pending_ + 8 * lane));
        p += fill;
        length -= fill;
        pendingLength_ = 0;
    }
    // Four independent lanes keep the multiplier busy: several bytes a cycle.
    uint64_t v1 = lanes_[0], v2 = lanes_[1], v3 = lanes_[2], v4 = lanes_[3];
    while (length >= 32) {
        v1 = round(v1, load64(p));
        v2 = round(v2, load64(p + 8));
        v3 = round(v3, load64(p + 16));
        v4 = round(v4, load64(p + 24));
        p += 32;
        length -= 32;
    }
    lanes_[0] = v1, lanes_[1] = v2, lanes_[2] = v3, lanes_[3] = v4;
    if (length > 0) std::memcpy(pending_, p, length);
    pendingLength_ = length;
}

uint64_t StreamChecksum::digest() const {
    uint64_t h;
    // Tests the total, not the pending count: after exactly 64 bytes nothing is pending, yet the
    // lanes hold the data. Below 32 bytes no lane has been touched.
    if (totalLength_ >= 32) {
        h = std::rotl(lanes_[0], 1) + std::rotl(lanes_[1], 7) + std::rotl(lanes_[2], 12) + std::rotl(lanes_[3], 18);
        for (uint64_t lane : lanes_) h = mergeRound(h, lane);
    } else {
        h = kPrime5;
    }
    h += totalLength_;
    const unsigned char* p = pending_;
    size_t length = pendingLength_;
    // The remainder is taken in steps of 8, then 4, then 1: 15 bytes go as 8, 4 and three singles.
    while (length >= 8) {
        h ^= round(0, load64(p));
        h = std::rotl(h, 27) * kPrime1 + kPrime4;
        p += 8;
        length -= 8;
    }
    if (length >= 4) {
        h ^= static_cast<uint64_t>(load32(p)) * kPrime1;
        h = std::rotl(h, 23) * kPrime2 + kPrime3;
        p += 4;
        length -= 4;
    }
    while (length > 0) {
        h ^= *p * kPrime5;
        h = std::rotl(h, 11) * kPrime1;
        ++p;
        --length;
    }
    // The final shifts and multiplies spread each input bit's influence over the whole result.
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime3;
    h ^= h >> 32;
    return h;
}

}  // namespace sorvanta
