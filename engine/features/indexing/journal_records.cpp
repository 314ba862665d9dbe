/*
 * Turns volume-layer output into bounds-checked record views, and a journal read's buffer into a
 * list of changes in record order that no longer depends on that buffer.
 */
#include "engine/features/indexing/journal_records.h"

namespace sorvanta {

namespace {

// Room reserved for the changes of one journal read.
constexpr size_t kChangesPerRead = 512;

}  // namespace

bool parseUsnRecord(const uint8_t* record, size_t length, UsnRecordView& view) {
    namespace usn = platform::usn;
    // Comes first because the fixed-offset loads below rely on it to stay inside the record.
    if (length < usn::kMinimumRecordLength) return false;
    if (usn::load16(record + usn::kMajorVersionAt) != usn::kMajorVersion) return false;
    const size_t nameLength = usn::load16(record + usn::kFileNameLengthAt);
    const size_t nameOffset = usn::load16(record + usn::kFileNameOffsetAt);
    // Both are 16-bit values widened to size_t, so the sum cannot wrap: offset 60 with length 10
    // fails a 64-byte record.
    if (nameOffset + nameLength > length) return false;
    // forEachUsnRecord reuses one view, so a field not set here would keep the previous record's
    // value.
    view.frn = usn::load64(record + usn::kFileReferenceAt);
    view.parentFrn = usn::load64(record + usn::kParentReferenceAt);
    view.reason = usn::load32(record + usn::kReasonAt);
    view.isDirectory = (usn::load32(record + usn::kAttributesAt) & usn::kAttributeDirectory) != 0;
    view.name = record + nameOffset;
    view.nameUnits = nameLength / 2;
    return true;
}

std::vector<JournalChange> parseJournalChanges(const uint8_t* buffer, size_t bytes) {
    std::vector<JournalChange> changes;
    changes.reserve(kChangesPerRead);
    forEachUsnRecord(buffer, bytes, [&](const UsnRecordView& view) {
        if (view.nameUnits == 0) return;
        JournalChange& change = changes.emplace_back();
        change.frn = view.frn;
        change.parentFrn = view.parentFrn;
        // Copies the units, as view.name points into a buffer reused by later reads.
        view.appendNameTo(change.name);
        change.isDirectory = view.isDirectory;
        change.reason = view.reason;
    });
    return changes;
}

}  // namespace sorvanta
