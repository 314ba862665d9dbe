// The byte layout the volume layer speaks: change-journal records in the
// USN_RECORD_V2 layout (little-endian), as the record enumeration and the
// journal read hand them out, behind an 8-byte leading number (the next start
// reference or the next journal position).
//
// A record: RecordLength (u32, a multiple of 8), MajorVersion (u16, 2),
// MinorVersion (u16), FileReferenceNumber (u64), ParentFileReferenceNumber
// (u64), Usn (i64), TimeStamp (i64), Reason (u32), SourceInfo (u32),
// SecurityId (u32), FileAttributes (u32), FileNameLength (u16, bytes),
// FileNameOffset (u16), then the name in UTF-16, not terminated.
//
// The engine reads these buffers (engine/features/indexing/journal_records.h); the
// Linux layer writes them. Nothing here calls the operating system.
//
// Threading: pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace sorvanta::platform::usn {

// Field offsets within a record.
constexpr size_t kRecordLengthAt = 0;
constexpr size_t kMajorVersionAt = 4;
constexpr size_t kMinorVersionAt = 6;
constexpr size_t kFileReferenceAt = 8;
constexpr size_t kParentReferenceAt = 16;
constexpr size_t kUsnAt = 24;
constexpr size_t kTimeStampAt = 32;
constexpr size_t kReasonAt = 40;
constexpr size_t kAttributesAt = 52;
constexpr size_t kFileNameLengthAt = 56;
constexpr size_t kFileNameOffsetAt = 58;
// Where the name starts in the records written here.
constexpr size_t kNameAt = 60;
// The shortest record a reader accepts.
constexpr size_t kMinimumRecordLength = 64;
constexpr uint16_t kMajorVersion = 2;

// The leading number in front of the records of an output buffer.
constexpr size_t kLeadingBytes = 8;

constexpr uint32_t kAttributeDirectory = 0x00000010;
constexpr uint32_t kAttributeNormal = 0x00000080;
constexpr uint32_t kAttributeReparsePoint = 0x00000400;

constexpr uint32_t kReasonDataOverwrite = 0x00000001;
constexpr uint32_t kReasonFileCreate = 0x00000100;
constexpr uint32_t kReasonFileDelete = 0x00000200;
constexpr uint32_t kReasonRenameOldName = 0x00001000;
constexpr uint32_t kReasonRenameNewName = 0x00002000;
constexpr uint32_t kReasonBasicInfoChange = 0x00008000;
constexpr uint32_t kReasonClose = 0x80000000;

inline uint16_t load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t load32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load64(const uint8_t* p) { return load32(p) | (static_cast<uint64_t>(load32(p + 4)) << 32); }
inline void store16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void store32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void store64(uint8_t* p, uint64_t v) {
    store32(p, static_cast<uint32_t>(v));
    store32(p + 4, static_cast<uint32_t>(v >> 32));
}

// The fields of one record other than its name.
struct RecordFields {
    uint64_t fileReference = 0;
    uint64_t parentReference = 0;
    int64_t usn = 0;
    int64_t timeStamp = 0;  // FILETIME units (100 ns since 1601); 0 when not recorded
    uint32_t reason = 0;
    uint32_t attributes = 0;
};

// Bytes a record with a name of `nameUnits` UTF-16 units takes (rounded up to 8).
inline size_t recordLength(size_t nameUnits) { return (kNameAt + 2 * nameUnits + 7) & ~size_t{7}; }

// What a journal query reports (USN_JOURNAL_DATA_V0).
struct JournalData {
    uint64_t journalId = 0;
    int64_t firstUsn = 0;
    int64_t nextUsn = 0;
    int64_t lowestValidUsn = 0;
    int64_t maxUsn = 0;
    uint64_t maximumSize = 0;
    uint64_t allocationDelta = 0;
};

// The input of a record enumeration (MFT_ENUM_DATA_V0).
struct EnumerationInput {
    uint64_t startFileReferenceNumber = 0;
    int64_t lowUsn = 0;
    int64_t highUsn = 0;
};

// The input of a journal read (READ_USN_JOURNAL_DATA_V0).
struct JournalReadInput {
    int64_t startUsn = 0;
    uint32_t reasonMask = 0xFFFFFFFF;
    uint32_t returnOnlyOnClose = 0;
    uint64_t timeout = 0;
    uint64_t bytesToWaitForMultiple = 0;
    uint64_t usnJournalId = 0;
};

// The longest name a record can carry (FileNameLength is 16 bits).
constexpr size_t kMaximumNameUnits = 0x7FFF;

// Writes one record carrying `name` at `out`. Returns its length, or 0 when
// it does not fit in `capacity` bytes or the name is too long for a record.
size_t writeRecord(uint8_t* out, size_t capacity, const RecordFields& fields, std::u16string_view name);

}  // namespace sorvanta::platform::usn
