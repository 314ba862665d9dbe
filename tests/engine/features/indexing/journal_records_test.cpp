// The record parsers on hand-made output buffers: acceptance rules, the
// ways a walk ends, and names that lie past their record.
#include "engine/features/indexing/journal_records.h"

#include <gtest/gtest.h>

#include <vector>

namespace sorvanta {
namespace {

namespace usn = platform::usn;

// An output buffer: a leading number, then records.
struct Output {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(8, 0);

    // Appends a well-formed record; returns its offset for later tampering.
    size_t add(uint64_t frn, uint64_t parent, std::u16string_view name, bool folder = false, uint32_t reason = 0) {
        usn::RecordFields f;
        f.fileReference = frn;
        f.parentReference = parent;
        f.reason = reason;
        f.attributes = folder ? usn::kAttributeDirectory : usn::kAttributeNormal;
        const size_t at = bytes.size();
        bytes.resize(at + usn::recordLength(name.size()));
        EXPECT_EQ(usn::writeRecord(bytes.data() + at, bytes.size() - at, f, name), bytes.size() - at);
        return at;
    }
    void set16(size_t at, uint16_t v) { usn::store16(bytes.data() + at, v); }
    void set32(size_t at, uint32_t v) { usn::store32(bytes.data() + at, v); }

    std::vector<JournalChange> changes() const { return parseJournalChanges(bytes.data(), bytes.size()); }
};

std::vector<uint64_t> frnsOf(const std::vector<JournalChange>& changes) {
    std::vector<uint64_t> out;
    for (const auto& c : changes) out.push_back(c.frn);
    return out;
}

TEST(JournalRecords, WellFormedRecordsBecomeChanges) {
    Output out;
    usn::store64(out.bytes.data(), 0x1234);
    out.add(10, 5, u"Docs", true, usn::kReasonRenameNewName);
    out.add(11, 10, u"r\u00e9sum\u00e9.txt", false, usn::kReasonFileCreate | usn::kReasonDataOverwrite);
    EXPECT_EQ(leadingNumber(out.bytes.data()), 0x1234u);
    const auto changes = out.changes();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].frn, 10u);
    EXPECT_EQ(changes[0].parentFrn, 5u);
    EXPECT_EQ(changes[0].name, u"Docs");
    EXPECT_TRUE(changes[0].isDirectory);
    EXPECT_EQ(changes[0].reason, usn::kReasonRenameNewName);
    EXPECT_EQ(changes[1].name, u"r\u00e9sum\u00e9.txt");
    EXPECT_FALSE(changes[1].isDirectory);
}

// Each case spoils the middle record of three; the parser keeps what the
// acceptance rules and the end-of-walk rules say.
TEST(JournalRecords, MalformedRecordsAreSkippedOrEndTheWalk) {
    struct Case {
        const char* what;
        void (*spoil)(Output&, size_t at);
        std::vector<uint64_t> kept;
    };
    const Case cases[] = {
        {"wrong major version", [](Output& o, size_t at) { o.set16(at + usn::kMajorVersionAt, 3); }, {1, 3}},
        {"version 0", [](Output& o, size_t at) { o.set16(at + usn::kMajorVersionAt, 0); }, {1, 3}},
        {"name past the record",
         [](Output& o, size_t at) { o.set16(at + usn::kFileNameLengthAt, 0x200); }, {1, 3}},
        {"name offset past the record",
         [](Output& o, size_t at) { o.set16(at + usn::kFileNameOffsetAt, 0xFFF0); }, {1, 3}},
        {"empty name", [](Output& o, size_t at) { o.set16(at + usn::kFileNameLengthAt, 0); }, {1, 3}},
        {"a record shorter than 64 bytes is skipped",
         [](Output& o, size_t at) {
             const size_t length = usn::load32(o.bytes.data() + at);
             o.bytes.erase(o.bytes.begin() + static_cast<long>(at + 56), o.bytes.begin() + static_cast<long>(at + length));
             o.set32(at, 56);
         },
         {1, 3}},
        {"length 0 ends the walk", [](Output& o, size_t at) { o.set32(at, 0); }, {1}},
        {"length past the returned bytes ends the walk",
         [](Output& o, size_t at) { o.set32(at, static_cast<uint32_t>(o.bytes.size())); }, {1}},
    };
    for (const Case& c : cases) {
        Output out;
        out.add(1, 0, u"first");
        const size_t middle = out.add(2, 0, u"middle name");
        out.add(3, 0, u"third");
        c.spoil(out, middle);
        EXPECT_EQ(frnsOf(out.changes()), c.kept) << c.what;
    }
}

TEST(JournalRecords, OddNameLengthAndNamesAtAnyOffset) {
    Output out;
    const size_t at = out.add(7, 1, u"abcd");
    out.set16(at + usn::kFileNameLengthAt, 7);  // 3.5 units: the half unit is dropped
    auto changes = out.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name, u"abc");

    // A name at an odd offset inside the record is read unaligned.
    out.set16(at + usn::kFileNameOffsetAt, 61);
    out.set16(at + usn::kFileNameLengthAt, 2);
    changes = out.changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].name.size(), 1u);
}

TEST(JournalRecords, BuffersTooShortForRecordsHoldNone) {
    for (size_t size : {0, 4, 8, 11, 12, 63}) {
        std::vector<uint8_t> bytes(size, 0xAB);
        EXPECT_TRUE(parseJournalChanges(bytes.data(), bytes.size()).empty()) << size;
    }
    // A record cut short by the returned byte count is not read.
    Output out;
    out.add(1, 0, u"whole");
    out.add(2, 0, u"cut short");
    EXPECT_EQ(frnsOf(parseJournalChanges(out.bytes.data(), out.bytes.size() - 1)), std::vector<uint64_t>{1});
}

}  // namespace
}  // namespace sorvanta
