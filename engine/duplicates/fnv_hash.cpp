#include "engine/duplicates/fnv_hash.h"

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

namespace {

// Byte at a time, FNV-1a is one long chain of dependent multiplies: about
// four cycles a byte (under 1 GB/s), slower than reading a file from the
// page cache by a factor of twenty, and the duplicate finder hashes every
// byte of every group (duplicates_bench shows the cost). The chain can be
// taken apart:
//
//   XOR-ing a byte b changes only the low 8 bits l of the hash, so
//   (h ^ b) = h + d with d = (l ^ b) - l, and h' = (h + d) * p. Over a run
//   of bytes, h_N = h_0 * p^N + sum of d_n * p^(N-n): a dot product that
//   can be computed in any order, once the low bytes l_n are known.
//
//   The low bytes follow l' = ((l ^ b) * p) mod 256 on their own. Bit k of
//   l' is bit k of (l ^ b) XOR-ed with a function of the bits below k only
//   (p is odd), so bit k of every l_n is a prefix XOR over the run once the
//   bits below it are known for the whole run. Eight passes over a chunk,
//   one per bit, each a few vector operations per 64 bytes plus one
//   carry-less multiply for the prefix XOR of 64 positions.
constexpr size_t kChunk = 4096;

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

struct ChunkTables {
    alignas(64) uint8_t productLow[128];  // z * p mod 256 for z < 128
    uint64_t laneWeight[32];              // p^(32 - i): weight of position i of a 32-byte row
    uint64_t rowStep = powerOfPrime(32);
    uint64_t chunkStep = powerOfPrime(kChunk);
};

ChunkTables makeTables() {
    ChunkTables t;
    for (unsigned z = 0; z < 128; ++z) t.productLow[z] = static_cast<uint8_t>(z * (kFnvPrime & 0xFF));
    for (unsigned i = 0; i < 32; ++i) t.laneWeight[i] = powerOfPrime(32 - i);
    return t;
}

const ChunkTables& tables() {
    static const ChunkTables t = makeTables();
    return t;
}

__attribute__((target("avx512f,avx512bw,avx512dq,avx512vbmi,pclmul"))) uint64_t hashChunk(const uint8_t* bytes,
                                                                                             uint64_t hash) {
    const ChunkTables& t = tables();
    alignas(64) uint8_t low[kChunk];  // l_n, built one bit per pass
    for (size_t i = 0; i < kChunk; i += 64) _mm512_store_si512(low + i, _mm512_setzero_si512());
    const __m512i productLo = _mm512_load_si512(t.productLow);
    const __m512i productHi = _mm512_load_si512(t.productLow + 64);
    const unsigned start = static_cast<unsigned>(hash & 0xFF);
    for (unsigned k = 0; k < 8; ++k) {
        const __m512i below = _mm512_set1_epi8(static_cast<char>((1u << k) - 1));
        const __m512i bit = _mm512_set1_epi8(static_cast<char>(1u << k));
        uint64_t carry = ((start >> k) & 1) ? ~0ull : 0;  // bit k of l at the current position, spread
        for (size_t i = 0; i < kChunk; i += 64) {
            const __m512i b = _mm512_loadu_si512(bytes + i);
            const __m512i l = _mm512_load_si512(low + i);
            // z = (l ^ b) restricted to the known bits below k; bit k of
            // z * p, XOR bit k of b, is what flips bit k of l from n to n+1.
            const __m512i z = _mm512_ternarylogic_epi32(l, b, below, 0x28);
            const __m512i product = _mm512_permutex2var_epi8(productLo, z, productHi);
            const uint64_t flips = _mm512_test_epi8_mask(_mm512_xor_si512(product, b), bit);
            const __m128i prefix = _mm_clmulepi64_si128(_mm_cvtsi64_si128(static_cast<long long>(flips)),
                                                        _mm_set1_epi64x(-1), 0);
            const uint64_t inclusive = static_cast<uint64_t>(_mm_cvtsi128_si64(prefix));
            const uint64_t bitsHere = inclusive ^ flips ^ carry;  // exclusive prefix: bit k of l_n
            carry ^= 0 - (inclusive >> 63);
            _mm512_store_si512(low + i, _mm512_mask_add_epi8(l, bitsHere, l, bit));
        }
    }
    // sum of d_n * p^(kChunk - n): eight lanes, four rows of 8 bytes per
    // step, Horner by p^32 within each lane.
    __m512i acc[4] = {_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(),
                      _mm512_setzero_si512()};
    const __m512i step = _mm512_set1_epi64(static_cast<long long>(t.rowStep));
    for (size_t i = 0; i < kChunk; i += 32) {
        for (int a = 0; a < 4; ++a) {
            const __m512i l = _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(low + i + 8 * a)));
            const __m512i b =
                _mm512_cvtepu8_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i + 8 * a)));
            const __m512i d = _mm512_sub_epi64(_mm512_xor_si512(l, b), l);
            acc[a] = _mm512_add_epi64(_mm512_mullo_epi64(acc[a], step), d);
        }
    }
    uint64_t sum = 0;
    alignas(64) uint64_t lanes[8];
    for (int a = 0; a < 4; ++a) {
        _mm512_store_si512(lanes, acc[a]);
        for (int j = 0; j < 8; ++j) sum += lanes[j] * t.laneWeight[8 * a + j];
    }
    return hash * t.chunkStep + sum;
}

bool haveVectorKernel() {
    static const bool have = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                             __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vbmi") &&
                             __builtin_cpu_supports("pclmul");
    return have;
}

}  // namespace

uint64_t fnv1a(uint64_t hash, const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    if (length >= kChunk && haveVectorKernel()) {
        for (; length >= kChunk; bytes += kChunk, length -= kChunk) hash = hashChunk(bytes, hash);
    }
    return fnv1aBytewise(hash, bytes, length);
}

#else

uint64_t fnv1a(uint64_t hash, const void* data, size_t length) { return fnv1aBytewise(hash, data, length); }

#endif

}  // namespace sorvanta
