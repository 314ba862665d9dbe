/*
 * Serialises one change-journal record into a caller's buffer: fixed fields at their offsets, then
 * the name, then zero padding. Both size checks come before the first store, so a refused record
 * leaves the buffer untouched.
 */
#include "platform/usn_records.h"

namespace sorvanta::platform::usn {

size_t writeRecord(uint8_t* out, size_t capacity, const RecordFields& fields, std::u16string_view name) {
    if (name.size() > kMaximumNameUnits) return 0;
    // A name of 3 units needs 60 + 6 = 66 bytes, rounded up to 72, which leaves 6 bytes of
    // padding.
    const size_t length = recordLength(name.size());
    if (length > capacity) return 0;
    store32(out + kRecordLengthAt, static_cast<uint32_t>(length));
    store16(out + kMajorVersionAt, kMajorVersion);
    store16(out + kMinorVersionAt, 0);
    store64(out + kFileReferenceAt, fields.fileReference);
    store64(out + kParentReferenceAt, fields.parentReference);
    store64(out + kUsnAt, static_cast<uint64_t>(fields.usn));
    store64(out + kTimeStampAt, static_cast<uint64_t>(fields.timeStamp));
    store32(out + kReasonAt, fields.reason);
    store32(out + 44, 0);  // SourceInfo
    store32(out + 48, 0);  // SecurityId
    store32(out + kAttributesAt, fields.attributes);
    // Counted in bytes; the longest name gives 65534, which still fits 16 bits.
    store16(out + kFileNameLengthAt, static_cast<uint16_t>(2 * name.size()));
    store16(out + kFileNameOffsetAt, static_cast<uint16_t>(kNameAt));
    uint8_t* p = out + kNameAt;
    for (char16_t unit : name) {
        store16(p, unit);
        p += 2;
    }
    // Padding up to the record length, so no stale bytes leave the process.
    std::memset(p, 0, out + length - p);
    return length;
}

}  // namespace sorvanta::platform::usn
