#include "engine/features/duplicates/fnv_hash.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace sorvanta {

uint64_t fnv1aBytewise(uint64_t hash, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < length; ++i) {
        hash ^= bytes[i];
        hash *= kFnvPrime;
    }
    return hash;
}

#if defined(__x86_64__)

// GCC 12's AVX-512 headers start some intrinsics from a deliberately
// undefined register and then warn about it where they are inlined.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// Byte at a time, FNV-1a is one chain of dependent multiplies, each waiting
// for the one before: far slower than reading a file from the page cache,
// and the duplicate finder hashes every byte of every group it reports
// (bench/duplicates_bench.cpp gives the figures). The chain can be taken apart:
//
// 1. XOR-ing a byte b changes only the low byte l of the hash, so
//    h ^ b = h + d with d = (l ^ b) - l, and h' = (h + d) * p. Over a run of
//    N bytes, h_N = h_0 * p^N + sum of d_n * p^(N - n): a dot product with
//    fixed weights, computed in any order once every l_n is known.
//
// 2. The low bytes follow their own chain, l' = ((l ^ b) * p) mod 256, and
//    it is a triangular one: p is odd, so bit k of l' is bit k of (l ^ b)
//    XOR a function of the bits below k. Bit k thus flips from one position
//    to the next by a value known once the lower bits are known at every
//    position, and bit k everywhere is a prefix XOR of those flips. Eight
//    rounds, one per bit, give every l_n of a chunk.
//
// The rounds work on bit planes: a 512-byte superblock becomes eight
// 512-bit registers, plane k holding bit k of every byte (lane j = bytes
// 64j to 64j + 63, bit i = byte 64j + i). Multiplying by p mod 256 is
// y + 16y + 128x with y = x + 2x (179 = 3 + 48 + 128): a ripple of two
// adders over the planes;
// the prefix XOR of a lane is a carry-less multiplication by all ones; the
// lanes' carries are a table lookup. The weights of step 1 are split into
// four signed 16-bit digits, so the dot product runs on 16-bit multiply-adds.
constexpr size_t kChunk = 2048;          // bytes per dot product (32-bit sums cannot overflow)
constexpr size_t kSuperblock = 512;      // bytes in one set of eight bit planes
constexpr int kSuperblocks = kChunk / kSuperblock;  // worked on side by side: their rounds overlap

constexpr uint64_t powerOfPrime(uint64_t exponent) {
    uint64_t result = 1;
    uint64_t base = kFnvPrime;
    while (exponent != 0) {
        if (exponent & 1) result *= base;
        base *= base;
        exponent >>= 1;
    }
    return result;
}

struct KernelTables {
    // Digit j of p^(kChunk - n), as signed 16-bit digits whose sum times
    // 2^(16 j) equals the power modulo 2^64; position n at wordSlot(n).
    alignas(64) int16_t weightDigits[4][kChunk];
    // For a mask of eight lane parities: the parity of the lanes before
    // each lane, one bit per lane.
    uint8_t parityBefore[256];
    uint64_t chunkPower = powerOfPrime(kChunk);
};

// Where byte n of a chunk lands among the 16-bit words made from its
// 64-byte block by unpacking the low, then the high, eight bytes of each
// 16-byte lane.
constexpr size_t wordSlot(size_t n) {
    const size_t block = n / 64;
    const size_t lane = (n % 64) / 16;
    const size_t high = (n % 16) / 8;
    return 64 * block + 32 * high + 8 * lane + n % 8;
}

KernelTables makeTables() {
    KernelTables t;
    for (size_t n = 0; n < kChunk; ++n) {
        uint64_t weight = powerOfPrime(kChunk - n);
        for (int j = 0; j < 4; ++j) {
            const auto digit = static_cast<int16_t>(static_cast<uint16_t>(weight & 0xFFFF));
            t.weightDigits[j][wordSlot(n)] = digit;
            weight = (weight - static_cast<uint64_t>(static_cast<int64_t>(digit))) >> 16;
        }
    }
    for (unsigned mask = 0; mask < 256; ++mask) {
        unsigned before = 0;
        unsigned parity = 0;
        for (unsigned lane = 0; lane < 8; ++lane) {
            before |= parity << lane;
            parity ^= (mask >> lane) & 1;
        }
        t.parityBefore[mask] = static_cast<uint8_t>(before);
    }
    return t;
}

const KernelTables& kernelTables() {
    static const KernelTables t = makeTables();
    return t;
}

#define SORVANTA_FNV_KERNEL \
    __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi,avx512vnni,gfni,vpclmulqdq,popcnt")))

// Transposes an 8 x 8 matrix of 64-bit lanes held in eight registers.
SORVANTA_FNV_KERNEL inline void transposeLanes(__m512i* v) {
    const __m512i evenPairs = _mm512_set_epi64(13, 12, 5, 4, 9, 8, 1, 0);
    const __m512i oddPairs = _mm512_set_epi64(15, 14, 7, 6, 11, 10, 3, 2);
    __m512i a[8];
    __m512i b[8];
#pragma GCC unroll 4
    for (int j = 0; j < 8; j += 2) {
        a[j] = _mm512_unpacklo_epi64(v[j], v[j + 1]);
        a[j + 1] = _mm512_unpackhi_epi64(v[j], v[j + 1]);
    }
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
        b[4 * h + 0] = _mm512_permutex2var_epi64(a[4 * h + 0], evenPairs, a[4 * h + 2]);
        b[4 * h + 1] = _mm512_permutex2var_epi64(a[4 * h + 0], oddPairs, a[4 * h + 2]);
        b[4 * h + 2] = _mm512_permutex2var_epi64(a[4 * h + 1], evenPairs, a[4 * h + 3]);
        b[4 * h + 3] = _mm512_permutex2var_epi64(a[4 * h + 1], oddPairs, a[4 * h + 3]);
    }
    v[0] = _mm512_shuffle_i64x2(b[0], b[4], 0x44);
    v[4] = _mm512_shuffle_i64x2(b[0], b[4], 0xEE);
    v[2] = _mm512_shuffle_i64x2(b[1], b[5], 0x44);
    v[6] = _mm512_shuffle_i64x2(b[1], b[5], 0xEE);
    v[1] = _mm512_shuffle_i64x2(b[2], b[6], 0x44);
    v[5] = _mm512_shuffle_i64x2(b[2], b[6], 0xEE);
    v[3] = _mm512_shuffle_i64x2(b[3], b[7], 0x44);
    v[7] = _mm512_shuffle_i64x2(b[3], b[7], 0xEE);
}

// 64 bytes to their eight bit planes (lane k: bit k of each byte) and back:
// the same three steps undo themselves in the opposite order. Reversing the
// bytes of each lane, then a GF(2) affine step with one-hot rows, transposes
// each 8 x 8 bit block; the byte permutation gathers the blocks' planes.
// Back from planes, the gather and the reversal are one byte permutation.
struct PlaneShuffles {
    __m512i reverse;
    __m512i oneHot;
    __m512i gather;
    __m512i gatherReversed;  // gather, then reverse the bytes of each lane
};

SORVANTA_FNV_KERNEL inline __m512i toPlanes(__m512i bytes, const PlaneShuffles& s) {
    return _mm512_permutexvar_epi8(s.gather,
                                   _mm512_gf2p8affine_epi64_epi8(s.oneHot, _mm512_shuffle_epi8(bytes, s.reverse), 0));
}

SORVANTA_FNV_KERNEL inline __m512i fromPlanes(__m512i planes, const PlaneShuffles& s) {
    return _mm512_gf2p8affine_epi64_epi8(s.oneHot, _mm512_permutexvar_epi8(s.gatherReversed, planes), 0);
}

SORVANTA_FNV_KERNEL inline uint64_t sumLanes(__m512i sums) {
    const __m512i low = _mm512_cvtepi32_epi64(_mm512_castsi512_si256(sums));
    const __m512i high = _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(sums, 1));
    return static_cast<uint64_t>(_mm512_reduce_add_epi64(_mm512_add_epi64(low, high)));
}

struct KernelConstants {
    PlaneShuffles shuffles;
    __m512i ones;
    __m512i zero;
    __m512i plusMinus;  // bytes 1, -1
};

// The eight planes of one superblock.
SORVANTA_FNV_KERNEL inline void loadPlanes(const uint8_t* data, __m512i* b, const KernelConstants& k) {
#pragma GCC unroll 8
    for (int j = 0; j < 8; ++j) b[j] = toPlanes(_mm512_loadu_si512(data + 64 * j), k.shuffles);
    transposeLanes(b);
}

// The planes of one chunk while its rounds run: b, the data; x, the bits of
// l ^ b, filled in round by round; y, the low planes of y = x + 2x that the
// second adder still needs; c1, c2, the carries of the two adders (y = x + 2x
// and y + 16y) into the column of the next round. Only l = x ^ b outlives the
// rounds: round k writes plane k of it to `lows`, memory outside this state,
// for the dot product that runs during the next chunk's rounds. So the state
// lives for one chunk, and the dot product reads just the eight planes per
// superblock it needs (carrying b and x of two chunks from one iteration to
// the next spilled far more registers than the planes of l cost to store).
struct ChunkPlanes {
    __m512i b[kSuperblocks][8];
    __m512i x[kSuperblocks][8];
    __m512i c1[kSuperblocks];
    __m512i c2[kSuperblocks];
    __m512i y[kSuperblocks][4];
    __m512i (*lows)[8];
};

// Round k over the chunk: bit k of l at every position. `low` holds the
// low byte where the chunk starts; its bit k becomes the one where it ends.
SORVANTA_FNV_KERNEL inline void bitRound(int k, ChunkPlanes& c, unsigned& low, const KernelConstants& constants,
                                      const uint8_t* parityBefore) {
    unsigned bit = (low >> k) & 1;  // bit k of l where the next superblock starts
#pragma GCC unroll 4
    for (int s = 0; s < kSuperblocks; ++s) {
        // Flips of bit k: bit k of b, XOR bit k of (z * p) for z the known
        // low bits of x, that is the column sum of the adders without x's
        // own bit k. The terms from the previous round come last: the
        // others are summed while that round finishes.
        __m512i flips = c.b[s][k];
        if (k >= 4) flips = _mm512_ternarylogic_epi64(flips, c.y[s][k - 4], c.c2[s], 0x96);
        if (k >= 7) flips = _mm512_xor_si512(flips, c.x[s][0]);
        if (k >= 1) flips = _mm512_ternarylogic_epi64(flips, c.x[s][k - 1], c.c1[s], 0x96);
        // Prefix XOR inside each lane, then each lane's carry from the lanes
        // before it and from the previous superblock.
        const __m512i evenLanes = _mm512_clmulepi64_epi128(flips, constants.ones, 0x00);
        const __m512i oddLanes = _mm512_clmulepi64_epi128(flips, constants.ones, 0x01);
        const __m512i inclusive = _mm512_unpacklo_epi64(evenLanes, oddLanes);
        const unsigned parities = _mm512_movepi64_mask(inclusive);
        const unsigned carries = parityBefore[parities] ^ (0u - bit);
        bit ^= static_cast<unsigned>(__builtin_parity(parities));
        const __m512i lowBits =
            _mm512_ternarylogic_epi64(inclusive, flips, _mm512_movm_epi64(static_cast<__mmask8>(carries)), 0x96);
        c.lows[s][k] = lowBits;
        c.x[s][k] = _mm512_xor_si512(lowBits, c.b[s][k]);
        if (k < 7) {
            // The adders y = x + 2x and y + 16y through column k (128x only
            // reaches column 7, whose carry is never needed; 16y reaches
            // column k only from k = 4 on).
            const __m512i xk = c.x[s][k];
            const __m512i xk1 = k >= 1 ? c.x[s][k - 1] : constants.zero;
            const __m512i yk = _mm512_ternarylogic_epi64(xk, xk1, c.c1[s], 0x96);
            c.c1[s] = _mm512_ternarylogic_epi64(xk, xk1, c.c1[s], 0xE8);
            if (k < 4) c.y[s][k] = yk;
            else c.c2[s] = _mm512_ternarylogic_epi64(yk, c.y[s][k - 4], c.c2[s], 0xE8);
        }
    }
    low = (low & ~(1u << k)) | (bit << k);
}

// One 64-byte block of a finished chunk's dot product: its lane of the
// transposed planes of l back to bytes l_n, then d_n = (l_n ^ b_n) - l_n as
// 16-bit words times the four weight digits of their positions (`at`).
SORVANTA_FNV_KERNEL inline void dotBlock(__m512i lanePlanes, const uint8_t* block, const int16_t* const* weights,
                                       size_t at, __m512i* sums, const KernelConstants& k) {
    const __m512i lows = fromPlanes(lanePlanes, k.shuffles);
    const __m512i xs = _mm512_xor_si512(lows, _mm512_loadu_si512(block));
    // (x, l) byte pairs times (1, -1): d as 16-bit words, in wordSlot order.
    const __m512i d0 = _mm512_maddubs_epi16(_mm512_unpacklo_epi8(xs, lows), k.plusMinus);
    const __m512i d1 = _mm512_maddubs_epi16(_mm512_unpackhi_epi8(xs, lows), k.plusMinus);
#pragma GCC unroll 4
    for (int digit = 0; digit < 4; ++digit) {
        sums[digit] = _mm512_dpwssd_epi32(sums[digit], d0, _mm512_load_si512(weights[digit] + at));
        sums[digit] = _mm512_dpwssd_epi32(sums[digit], d1, _mm512_load_si512(weights[digit] + at + 32));
    }
}

// Hashes `count` whole chunks. Software-pipelined: the rounds of one chunk
// form a long chain of dependent steps, so each round is preceded by an
// eighth of the previous chunk's dot product, independent work the core
// runs while the chain waits (issued first, it is already under way when
// the round stalls).
SORVANTA_FNV_KERNEL uint64_t hashChunks(const uint8_t* data, size_t count, uint64_t hash) {
    const KernelTables& tables = kernelTables();
    const int16_t* const weights[4] = {tables.weightDigits[0], tables.weightDigits[1], tables.weightDigits[2],
                                       tables.weightDigits[3]};
    alignas(64) static const uint8_t gatherPlanes[64] = {
        0, 8,  16, 24, 32, 40, 48, 56, 1, 9,  17, 25, 33, 41, 49, 57, 2, 10, 18, 26, 34, 42,
        50, 58, 3, 11, 19, 27, 35, 43, 51, 59, 4, 12, 20, 28, 36, 44, 52, 60, 5, 13, 21, 29,
        37, 45, 53, 61, 6, 14, 22, 30, 38, 46, 54, 62, 7, 15, 23, 31, 39, 47, 55, 63};
    alignas(64) static const uint8_t gatherPlanesReversed[64] = {
        56, 48, 40, 32, 24, 16, 8,  0, 57, 49, 41, 33, 25, 17, 9,  1, 58, 50, 42, 34, 26, 18,
        10, 2,  59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36, 28, 20, 12, 4, 61, 53, 45, 37,
        29, 21, 13, 5,  62, 54, 46, 38, 30, 22, 14, 6, 63, 55, 47, 39, 31, 23, 15, 7};
    const KernelConstants constants{{_mm512_set4_epi32(0x08090a0b, 0x0c0d0e0f, 0x00010203, 0x04050607),
                                     _mm512_set1_epi64(static_cast<long long>(0x8040201008040201ull)),
                                     _mm512_load_si512(gatherPlanes), _mm512_load_si512(gatherPlanesReversed)},
                                    _mm512_set1_epi64(-1),
                                    _mm512_setzero_si512(),
                                    _mm512_set1_epi16(static_cast<short>(0xFF01))};
    // The planes of l of the chunk in its rounds and of the one in its dot product.
    __m512i lowPlanes[2][kSuperblocks][8];
    unsigned low = static_cast<unsigned>(hash & 0xFF);
    for (size_t c = 0; c <= count; ++c) {
        const bool rounds = c < count;
        const bool dot = c > 0;
        const uint8_t* previousData = dot ? data + (c - 1) * kChunk : data;
        ChunkPlanes current;
        const __m512i (&previous)[kSuperblocks][8] = lowPlanes[(c + 1) % 2];
        if (rounds) {
#pragma GCC unroll 4
            for (int s = 0; s < kSuperblocks; ++s) {
                loadPlanes(data + c * kChunk + s * kSuperblock, current.b[s], constants);
                current.c1[s] = current.c2[s] = constants.zero;
            }
        }
        __m512i sums[4] = {constants.zero, constants.zero, constants.zero, constants.zero};
        current.lows = lowPlanes[c % 2];
        __m512i lanes[8];
#pragma GCC unroll 8
        for (int k = 0; k < 8; ++k) {
            if (dot) {
#pragma GCC unroll 4
                for (int i = 0; i < kSuperblocks; ++i) {  // blocks 4k to 4k + 3
                    const int s = (k * kSuperblocks + i) / 8;
                    const int j = (k * kSuperblocks + i) % 8;
                    if (j == 0) {
#pragma GCC unroll 8
                        for (int plane = 0; plane < 8; ++plane) lanes[plane] = previous[s][plane];
                        transposeLanes(lanes);
                    }
                    dotBlock(lanes[j], previousData + s * kSuperblock + 64 * j, weights,
                             s * kSuperblock + 64 * j, sums, constants);
                }
            }
            if (rounds) bitRound(k, current, low, constants, tables.parityBefore);
        }
        if (dot) {
            hash = hash * tables.chunkPower + sumLanes(sums[0]) + (sumLanes(sums[1]) << 16) +
                   (sumLanes(sums[2]) << 32) + (sumLanes(sums[3]) << 48);
        }
    }
    return hash;
}

bool haveVectorKernel() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                             __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vnni") &&
                             __builtin_cpu_supports("gfni") && __builtin_cpu_supports("vpclmulqdq") &&
                             __builtin_cpu_supports("popcnt");
    return have;
}

}  // namespace

#pragma GCC diagnostic pop

uint64_t fnv1a(uint64_t hash, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length >= kChunk && haveVectorKernel()) {
        const size_t chunks = length / kChunk;
        hash = hashChunks(bytes, chunks, hash);
        bytes += chunks * kChunk;
        length -= chunks * kChunk;
    }
    return fnv1aBytewise(hash, bytes, length);
}

#else

uint64_t fnv1a(uint64_t hash, const void* data, size_t length) { return fnv1aBytewise(hash, data, length); }

#endif

}  // namespace sorvanta
