// The in-process change journal: positions, reads that resume where the last
// one ended, the conditions under which a reader learns the journal changed,
// and folding of data changes into an unread record.
#include "platform/linux/change_journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/features/indexing/journal_records.h"

namespace sorvanta::platform {
namespace {

std::vector<uint8_t> batchOf(std::initializer_list<std::pair<uint64_t, uint32_t>> items,
                             std::u16string_view name = u"name.txt") {
    std::vector<uint8_t> bytes;
    for (const auto& [frn, reason] : items) {
        usn::RecordFields f;
        f.fileReference = frn;
        f.parentReference = 1;
        f.reason = reason;
        const size_t at = bytes.size();
        bytes.resize(at + usn::recordLength(name.size()));
        usn::writeRecord(bytes.data() + at, bytes.size() - at, f, name);
    }
    return bytes;
}

struct ReadResult {
    ChangeJournal::ReadStatus status;
    int64_t next = 0;
    std::vector<JournalChange> changes;
};

ReadResult readFrom(ChangeJournal& journal, int64_t start, size_t capacity = 1 << 16, uint64_t id = 0) {
    std::vector<uint8_t> out(capacity);
    size_t bytes = 0;
    ReadResult r;
    r.status = journal.read(start, id == 0 ? journal.id() : id, out.data(), out.size(), bytes);
    if (r.status == ChangeJournal::ReadStatus::Ok) {
        r.next = static_cast<int64_t>(leadingNumber(out.data()));
        r.changes = parseJournalChanges(out.data(), bytes);
    }
    return r;
}

TEST(ChangeJournal, ReadsResumeAtTheReturnedPosition) {
    ChangeJournal journal(42, 1 << 20, 1 << 18);
    const auto empty = journal.data();
    EXPECT_EQ(empty.journalId, 42u);
    EXPECT_GT(empty.nextUsn, 0);  // a follower accepts even an empty journal's position
    auto r = readFrom(journal, empty.nextUsn);
    EXPECT_EQ(r.status, ChangeJournal::ReadStatus::Ok);
    EXPECT_EQ(r.next, empty.nextUsn);
    EXPECT_TRUE(r.changes.empty());

    const auto batch = batchOf({{10, usn::kReasonFileCreate}, {11, usn::kReasonFileDelete}});
    journal.append(batch.data(), batch.size(), 7);
    r = readFrom(journal, empty.nextUsn);
    ASSERT_EQ(r.changes.size(), 2u);
    EXPECT_EQ(r.changes[0].frn, 10u);
    EXPECT_EQ(r.next, journal.data().nextUsn);

    // Every record sits at its byte position, and a read starting inside a
    // record moves on to the next whole one.
    r = readFrom(journal, empty.nextUsn + 1);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].frn, 11u);

    // A buffer that holds one record returns one, and the next read the rest.
    r = readFrom(journal, empty.nextUsn, 8 + usn::recordLength(8));
    ASSERT_EQ(r.changes.size(), 1u);
    r = readFrom(journal, r.next);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].frn, 11u);
    EXPECT_EQ(readFrom(journal, empty.nextUsn, 8 + 60).status, ChangeJournal::ReadStatus::BufferTooSmall);
}

TEST(ChangeJournal, ReadersLearnWhenTheJournalChanged) {
    ChangeJournal journal(7, 256 * 1024, 128 * 1024);
    const int64_t start = journal.data().nextUsn;
    EXPECT_EQ(readFrom(journal, start, 1 << 16, 8).status, ChangeJournal::ReadStatus::Changed);  // another id
    EXPECT_EQ(readFrom(journal, start + 4096).status, ChangeJournal::ReadStatus::Changed);     // past the end

    // Grown past maximum + delta, the oldest records are dropped: a reader
    // still at the start has fallen behind.
    for (uint64_t frn = 1; journal.data().firstUsn == start; ++frn) {
        const auto batch = batchOf({{frn, usn::kReasonFileCreate}});
        journal.append(batch.data(), batch.size(), 0);
        ASSERT_LT(frn, 100000u);
    }
    EXPECT_LE(journal.memoryBytes(), 256u * 1024 + 128 * 1024);
    EXPECT_EQ(readFrom(journal, start).status, ChangeJournal::ReadStatus::Changed);
    EXPECT_EQ(readFrom(journal, journal.data().firstUsn).status, ChangeJournal::ReadStatus::Ok);

    // An ended journal (its watch overflowed) answers nothing else.
    journal.end();
    EXPECT_EQ(readFrom(journal, journal.data().nextUsn).status, ChangeJournal::ReadStatus::Changed);
}

TEST(ChangeJournal, DataChangesFoldIntoTheItemsUnreadRecord) {
    ChangeJournal journal(1, 1 << 20, 1 << 18);
    const int64_t start = journal.data().nextUsn;
    const auto created = batchOf({{5, usn::kReasonFileCreate}});
    const auto written = batchOf({{5, usn::kReasonDataOverwrite}, {5, usn::kReasonBasicInfoChange}});
    journal.append(created.data(), created.size(), 0);
    journal.append(written.data(), written.size(), 0);
    auto r = readFrom(journal, start);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].reason,
              usn::kReasonFileCreate | usn::kReasonDataOverwrite | usn::kReasonBasicInfoChange);

    // Once read, a record is never changed: a later write gets its own.
    journal.append(written.data(), written.size(), 0);
    r = readFrom(journal, r.next);
    ASSERT_EQ(r.changes.size(), 1u);
    EXPECT_EQ(r.changes[0].reason, usn::kReasonDataOverwrite | usn::kReasonBasicInfoChange);

    // Nothing folds into a deletion, nor across another name.
    const auto deleted = batchOf({{6, usn::kReasonFileDelete}});
    const auto sixWritten = batchOf({{6, usn::kReasonDataOverwrite}});
    const auto fiveWritten = batchOf({{5, usn::kReasonDataOverwrite}});
    const auto fiveElsewhere = batchOf({{5, usn::kReasonDataOverwrite}}, u"other.txt");
    for (const auto* b : {&deleted, &sixWritten, &fiveWritten, &fiveElsewhere}) journal.append(b->data(), b->size(), 0);
    r = readFrom(journal, r.next);
    EXPECT_EQ(r.changes.size(), 4u);
}

}  // namespace
}  // namespace sorvanta::platform
