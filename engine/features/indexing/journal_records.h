// Reading the output buffers of the volume layer: the record enumeration and
// the journal read both return an 8-byte leading number followed by packed
// USN_RECORD_V2 records (platform/usn_records.h).
//
// A buffer is walked from offset 8 while at least 4 bytes remain: a record
// length of 0, or a record that would run past the returned bytes, ends the
// walk. A record is accepted only when its length is at least 64, its major
// version is 2 and its name (FileNameOffset + FileNameLength) lies inside
// it; an accepted record's name has FileNameLength / 2 units. Any buffer,
// however malformed, is read without reading past its end.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/core/index_store.h"
#include "platform/memory_hints.h"
#include "platform/usn_records.h"

namespace sorvanta {

// The output buffer of enumeration and journal reads: zero-filled, allocated
// once per run and reused for every call. Large pages (at least one): a
// megabyte in small pages costs hundreds of page faults.
class RecordBuffer {
public:
    explicit RecordBuffer(size_t size) : block_(size), size_(size) {}
    uint8_t* data() { return block_.data(); }
    size_t size() const { return size_; }

private:
    platform::LargeBlock block_;
    size_t size_;
};

// One accepted record, pointing into the buffer it was read from.
struct UsnRecordView {
    uint64_t frn = 0;
    uint64_t parentFrn = 0;
    uint32_t reason = 0;
    bool isDirectory = false;
    const uint8_t* name = nullptr;  // UTF-16LE, unaligned
    size_t nameUnits = 0;

    char16_t nameUnit(size_t i) const { return platform::usn::load16(name + 2 * i); }
    template <typename String>
    void appendNameTo(String& out) const {
        const size_t start = out.size();
        out.resize(start + nameUnits);
        if constexpr (std::endian::native == std::endian::little) {
            // The record's UTF-16LE is already the memory's layout.
            if (nameUnits != 0) std::memcpy(out.data() + start, name, 2 * nameUnits);
        } else {
            for (size_t i = 0; i < nameUnits; ++i) out[start + i] = nameUnit(i);
        }
    }
};

// Whether the `length` bytes at `record` form an acceptable record; fills
// `view` when they do.
bool parseUsnRecord(const uint8_t* record, size_t length, UsnRecordView& view);

// The leading number of an output buffer of at least 8 bytes.
inline uint64_t leadingNumber(const uint8_t* buffer) { return platform::usn::load64(buffer); }

// Calls onRecord(view) for every accepted record of an output buffer of
// `bytes` returned bytes, in order.
template <typename OnRecord>
void forEachUsnRecord(const uint8_t* buffer, size_t bytes, OnRecord&& onRecord) {
    size_t offset = platform::usn::kLeadingBytes;
    UsnRecordView view;
    while (offset <= bytes && bytes - offset >= 4) {
        const size_t length = platform::usn::load32(buffer + offset);
        if (length == 0 || length > bytes - offset) break;
        if (parseUsnRecord(buffer + offset, length, view)) onRecord(view);
        offset += length;
    }
}

// The journal changes of one journal read: every accepted record with a
// non-empty name, in order.
std::vector<JournalChange> parseJournalChanges(const uint8_t* buffer, size_t bytes);

}  // namespace sorvanta
