// The change journal of one file system, kept in this process: the records
// the file-system watch reports, in the USN_RECORD_V2 layout, each at a
// position (its USN) equal to its byte offset in the journal's stream, read
// back the way FSCTL_READ_USN_JOURNAL reads an NTFS journal.
//
// Like an NTFS journal it holds at most about `maximumSize` bytes: once it
// grows past maximumSize + allocationDelta the oldest records are dropped, and
// a reader asking for a dropped position learns that the journal changed.
// Records are kept in fixed-size chunks; a record never straddles two, so a
// chunk's unused tail is a gap in the positions.
//
// Data and attribute changes of an item are folded into that item's latest
// record while no reader has read it (the reasons accumulate, as NTFS does for
// an open file), so a file written in many small pieces costs one record per
// read instead of one per write.
//
// Threading: safe from any thread; one mutex guards everything, held only
// while records are copied in or out.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/usn_records.h"

namespace sorvanta::platform {

class ChangeJournal {
public:
    enum class ReadStatus {
        Ok,              // `bytes` holds the next position and zero or more records
        Changed,         // another journal id, a position the journal no longer or never held, or the journal ended
        BufferTooSmall,  // not even the first record fits
    };

    // An empty journal with identifier `id` (non-zero).
    ChangeJournal(uint64_t id, uint64_t maximumSize, uint64_t allocationDelta);
    ChangeJournal(const ChangeJournal&) = delete;
    ChangeJournal& operator=(const ChangeJournal&) = delete;

    uint64_t id() const { return id_; }
    usn::JournalData data() const;

    // Appends the packed records of `batch` (their own Usn and TimeStamp are
    // replaced), each at the journal's next position. Nothing after end().
    void append(const uint8_t* batch, size_t bytes, int64_t timeStamp);

    // Copies into `out` the next position after the copied records, then the
    // records from `startUsn` on (0: from the oldest held), as many whole
    // records as fit. `bytes` is 8 when there is nothing new.
    ReadStatus read(int64_t startUsn, uint64_t journalId, uint8_t* out, size_t capacity, size_t& bytes);

    // Stops the journal (its source overflowed or failed, or it was retired):
    // every later read answers Changed.
    void end();
    bool ended() const;

    // Bytes of record storage held.
    size_t memoryBytes() const;

private:
    struct Chunk {
        int64_t base = 0;  // position of its first byte
        std::unique_ptr<uint8_t[]> bytes;
        size_t used = 0;
    };

    int64_t nextUsnLocked() const;
    uint8_t* recordAtLocked(int64_t usn);
    bool coalesceLocked(const uint8_t* record, size_t length);
    void trimLocked();

    const uint64_t id_;
    const uint64_t maximumSize_;
    const uint64_t allocationDelta_;
    const size_t chunkBytes_;
    mutable std::mutex mutex_;
    std::deque<Chunk> chunks_;
    int64_t emptyNext_;          // the next position while no chunk is held
    int64_t readMark_ = 0;       // the furthest position a read has handed out
    bool ended_ = false;
    std::unordered_map<uint64_t, int64_t> latestRecord_;  // file reference -> position of its latest record
};

}  // namespace sorvanta::platform
