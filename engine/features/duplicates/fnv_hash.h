// 64-bit FNV-1a, the hash behind duplicate groups: for each byte,
// hash = (hash XOR byte) * prime, modulo 2^64. Its values are part of the
// interface (the middle of every group id), so any faster way of computing
// it must give exactly the byte-at-a-time result.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvanta {

constexpr uint64_t kFnvOffsetBasis = 14695981039346656037ull;
constexpr uint64_t kFnvPrime = 1099511628211ull;

// Continues `hash` over `length` bytes at `data`.
uint64_t fnv1a(uint64_t hash, const void* data, size_t length);

// The same, one byte at a time, exactly as the hash is defined: the
// reference the fast path is tested against.
uint64_t fnv1aBytewise(uint64_t hash, const void* data, size_t length);

}  // namespace sorvanta
