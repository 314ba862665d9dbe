/*
 * Keeps a stream of variable-length change records in equal-sized memory chunks and hands them out
 * by position. append() first tries to fold a record into the item's latest unread one; failing
 * that it copies the record to the end, adding a chunk and trimming old ones where needed. read()
 * copies whole records from a position on and advances readMark_, which bars later folding into
 * what was handed out. Chunk bases lie exactly chunkBytes_ apart, which lets a position be turned
 * into a chunk by division. end() is final: the records go and later appends do nothing.
 */
#include "platform/linux/change_journal.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sorvanta::platform {

namespace {

// Positions start above 0, so that even an empty journal reports a next
// position a follower accepts (0 means "no position").
constexpr int64_t kFirstPosition = 8;

// Chunks are an eighth of the allocation delta, between these bounds: the
// upper keeps a quiet journal small, the lower leaves room for the longest
// record a name allows.
constexpr size_t kSmallestChunk = 128 * 1024;
constexpr size_t kLargestChunk = 1024 * 1024;

// Past this many remembered items the memory for folding changes is trimmed.
constexpr size_t kLatestRecordLimit = 1 << 18;

// A record with any reason bit outside the foldable set gets its own place in the stream. The
// final reasons close a record: what follows a deletion or the loss of a name must not be added to
// it.
constexpr uint32_t kFoldableReasons = usn::kReasonDataOverwrite | usn::kReasonBasicInfoChange;
constexpr uint32_t kFinalReasons = usn::kReasonFileDelete | usn::kReasonRenameOldName;

size_t chunkSizeFor(uint64_t allocationDelta) {
    // A delta of 4 MiB gives chunks of 512 KiB; 512 KiB would give 64 KiB and is raised to 128
    // KiB.
    return std::clamp<size_t>(static_cast<size_t>(allocationDelta / 8), kSmallestChunk, kLargestChunk);
}

// The caller has already matched the file reference. Parent, directory bit and name are compared
// too, because one item can be reported under several names, and a change must not end up under
// another one.
bool sameItemAndName(const uint8_t* a, const uint8_t* b) {
    using namespace usn;
    if (load64(a + kParentReferenceAt) != load64(b + kParentReferenceAt)) return false;
    if ((load32(a + kAttributesAt) ^ load32(b + kAttributesAt)) & kAttributeDirectory) return false;
    const uint16_t length = load16(a + kFileNameLengthAt);
    return length == load16(b + kFileNameLengthAt) &&
           std::memcmp(a + load16(a + kFileNameOffsetAt), b + load16(b + kFileNameOffsetAt), length) == 0;
}

}  // namespace

ChangeJournal::ChangeJournal(uint64_t id, uint64_t maximumSize, uint64_t allocationDelta)
    : id_(id),
      maximumSize_(maximumSize),
      allocationDelta_(allocationDelta),
      chunkBytes_(chunkSizeFor(allocationDelta)),
      emptyNext_(kFirstPosition) {}

// Like the other methods ending in Locked, it expects mutex_ to be held; the mutex isn't
// recursive, so they can't take it themselves.
int64_t ChangeJournal::nextUsnLocked() const {
    return chunks_.empty() ? emptyNext_ : chunks_.back().base + static_cast<int64_t>(chunks_.back().used);
}

usn::JournalData ChangeJournal::data() const {
    std::lock_guard lock(mutex_);
    usn::JournalData d;
    d.journalId = id_;
    d.firstUsn = chunks_.empty() ? emptyNext_ : chunks_.front().base;
    d.nextUsn = nextUsnLocked();
    d.lowestValidUsn = d.firstUsn;
    d.maxUsn = std::numeric_limits<int64_t>::max();
    d.maximumSize = maximumSize_;
    d.allocationDelta = allocationDelta_;
    return d;
}

uint8_t* ChangeJournal::recordAtLocked(int64_t position) {
    if (chunks_.empty() || position < chunks_.front().base) return nullptr;
    // With chunks of 131072 bytes and a first base of 8, position 131080 gives index 1 and offset
    // 0. The check against `used` below turns away positions in a chunk's unused tail.
    const size_t k = static_cast<size_t>(position - chunks_.front().base) / chunkBytes_;
    if (k >= chunks_.size()) return nullptr;
    Chunk& chunk = chunks_[k];
    const size_t offset = static_cast<size_t>(position - chunk.base);
    return offset < chunk.used ? chunk.bytes.get() + offset : nullptr;
}

bool ChangeJournal::coalesceLocked(const uint8_t* record, size_t length) {
    (void)length;
    const uint32_t reason = usn::load32(record + usn::kReasonAt);
    if (reason & ~kFoldableReasons) return false;
    const auto latest = latestRecord_.find(usn::load64(record + usn::kFileReferenceAt));
    // A record exactly at readMark_ is the next one to be read, so it may still change; one before
    // it has been handed out.
    if (latest == latestRecord_.end() || latest->second < readMark_) return false;
    uint8_t* target = recordAtLocked(latest->second);
    // The map isn't cleaned when chunks are dropped, so a remembered position may no longer be
    // held.
    if (target == nullptr) return false;
    const uint32_t targetReason = usn::load32(target + usn::kReasonAt);
    if ((targetReason & kFinalReasons) || !sameItemAndName(record, target)) return false;
    // Only the reason bits grow; the record keeps its position and its first time stamp.
    usn::store32(target + usn::kReasonAt, targetReason | reason);
    return true;
}

void ChangeJournal::append(const uint8_t* batch, size_t bytes, int64_t timeStamp) {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    size_t offset = 0;
    while (bytes - offset >= usn::kMinimumRecordLength) {
        const uint8_t* record = batch + offset;
        const size_t length = usn::load32(record + usn::kRecordLengthAt);
        // A length below the minimum, zero included, or past the end of the batch leaves no way to
        // find the next record, so the batch ends here. The check also keeps `bytes - offset` from
        // wrapping below zero.
        if (length < usn::kMinimumRecordLength || length > bytes - offset || length > chunkBytes_) break;
        offset += length;
        if (coalesceLocked(record, length)) continue;
        if (chunks_.empty() || chunkBytes_ - chunks_.back().used < length) {
            Chunk chunk;
            // The new base is a whole chunk further, not at the last used byte. If 131000 of
            // 131072 bytes are used from base 8, a record of 96 bytes goes to 131080, and
            // positions 131008 to 131079 stay empty.
            chunk.base = chunks_.empty() ? emptyNext_ : chunks_.back().base + static_cast<int64_t>(chunkBytes_);
            chunk.bytes.reset(new uint8_t[chunkBytes_]);
            chunks_.push_back(std::move(chunk));
            trimLocked();
        }
        Chunk& chunk = chunks_.back();
        uint8_t* target = chunk.bytes.get() + chunk.used;
        std::memcpy(target, record, length);
        const int64_t position = chunk.base + static_cast<int64_t>(chunk.used);
        // Stamped in the copy, as the caller's batch is read-only.
        usn::store64(target + usn::kUsnAt, static_cast<uint64_t>(position));
        usn::store64(target + usn::kTimeStampAt, static_cast<uint64_t>(timeStamp));
        chunk.used += length;
        if (latestRecord_.size() >= kLatestRecordLimit) {
            // Entries before this position can't be folded into any more, so dropping them loses
            // nothing. If too many remain, all are forgotten; the only cost is that an item's next
            // change gets a record of its own.
            const int64_t oldest = std::max(readMark_, chunks_.front().base);
            std::erase_if(latestRecord_, [&](const auto& item) { return item.second < oldest; });
            if (latestRecord_.size() >= kLatestRecordLimit) latestRecord_.clear();
        }
        latestRecord_[usn::load64(record + usn::kFileReferenceAt)] = position;
    }
}

void ChangeJournal::trimLocked() {
    // Like NTFS: let the journal grow by one allocation delta past its
    // maximum, then drop whole chunks from the front down to the maximum.
    const auto held = [&] { return static_cast<uint64_t>(chunks_.size()) * chunkBytes_; };
    if (held() <= maximumSize_ + allocationDelta_) return;
    // With a maximum of 32 MiB, a delta of 8 MiB and chunks of 1 MiB, trimming starts at the 41st
    // chunk and stops at 32. The last chunk always stays, because append() is about to write into
    // it.
    while (chunks_.size() > 1 && held() > maximumSize_) {
        emptyNext_ = chunks_.front().base + static_cast<int64_t>(chunkBytes_);
        chunks_.pop_front();
    }
}

ChangeJournal::ReadStatus ChangeJournal::read(int64_t startUsn, uint64_t journalId, uint8_t* out, size_t capacity,
                                              size_t& bytes) {
    std::lock_guard lock(mutex_);
    bytes = 0;
    if (ended_ || journalId != id_) return ReadStatus::Changed;
    if (capacity < usn::kLeadingBytes) return ReadStatus::BufferTooSmall;
    const int64_t first = chunks_.empty() ? emptyNext_ : chunks_.front().base;
    const int64_t next = nextUsnLocked();
    const int64_t start = startUsn == 0 ? first : startUsn;
    // A start equal to `next` is valid and yields just the position; before `first` the records
    // have been dropped.
    if (start < first || start > next) return ReadStatus::Changed;

    size_t written = usn::kLeadingBytes;
    int64_t resume = start;
    bool full = false;
    if (!chunks_.empty()) {
        size_t k = static_cast<size_t>(start - first) / chunkBytes_;
        // When the last chunk is full and the start equals `next`, k is one past the end. The min
        // keeps this lookup in range, and the loop then doesn't run.
        size_t skipTo = static_cast<size_t>(start - chunks_[std::min(k, chunks_.size() - 1)].base);
        for (; k < chunks_.size() && !full; ++k, skipTo = 0) {
            const Chunk& chunk = chunks_[k];
            size_t at = 0;
            // A start inside a record moves on to the next whole record.
            while (at < chunk.used && at < skipTo) at += usn::load32(chunk.bytes.get() + at);
            while (at < chunk.used) {
                const size_t length = usn::load32(chunk.bytes.get() + at);
                // `written` never exceeds `capacity`, so the subtraction can't wrap.
                if (length > capacity - written) {
                    full = true;
                    break;
                }
                std::memcpy(out + written, chunk.bytes.get() + at, length);
                written += length;
                at += length;
            }
            // After a full buffer this is the record that didn't fit, so the next read begins with
            // it. Moving on to another chunk carries the position over the gap between them.
            resume = chunk.base + static_cast<int64_t>(at);
        }
    }
    if (full && written == usn::kLeadingBytes) return ReadStatus::BufferTooSmall;
    usn::store64(out, static_cast<uint64_t>(resume));
    bytes = written;
    // A reader going over old records again must not move the mark back, or records already handed
    // out could change.
    readMark_ = std::max(readMark_, resume);
    return ReadStatus::Ok;
}

void ChangeJournal::end() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    chunks_.clear();
    latestRecord_.clear();
}

bool ChangeJournal::ended() const {
    std::lock_guard lock(mutex_);
    return ended_;
}

size_t ChangeJournal::memoryBytes() const {
    std::lock_guard lock(mutex_);
    // Counts whole chunks, unused tails included, but not the map of latest records.
    return chunks_.size() * chunkBytes_;
}

}  // namespace sorvanta::platform
