// A fast 64-bit checksum of a byte stream (the XXH64 algorithm, seed 0),
// used to notice damaged cache files. Not a defence against someone who
// crafts a file on purpose: the reader's limits handle that.
//
// Threading: one object per thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sorvanta {

class StreamChecksum {
public:
    StreamChecksum();
    void update(const void* data, size_t length);
    // The checksum of everything passed so far; update() may go on after it.
    uint64_t digest() const;

private:
    uint64_t lanes_[4];
    uint64_t totalLength_ = 0;
    unsigned char pending_[32];
    size_t pendingLength_ = 0;
};

}  // namespace sorvanta
