// Which parts of the entry table may hold a given text: a trigram filter
// over the paths and names, so that a search walks the entries that can
// match instead of every entry.
//
// The table is cut into blocks of kBlockSize consecutive entries. For every
// trigram of every path (three UTF-16 units, each folded with the simple
// upper-case mapping, hashed into buckets whose number grows with the table)
// the index keeps the blocks whose paths hold it, as ascending block numbers
// delta-coded in variable-length bytes; and the same for the trigrams of the
// names alone, since a name query would otherwise walk every entry below a
// folder whose name holds the text. A text of three or more units occurs in a path only
// if every one of its trigrams does, so the blocks holding all of them are
// the only ones that can match; a bucket shared by two trigrams only adds
// blocks, never loses one.
//
// Blocks count in positions of the table, so a change to an entry's text or
// position marks its block changed, and a change that moves many positions
// (a stable removal) leaves every block from there on unfiltered; both are
// walked until the next rebuild, which happens once they are a large part of
// the table. A small table is not indexed at all: walking it is as quick.
//
// Threading: none of its own; the index store's lock guards it like the
// entries.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/entry_table.h"

namespace sorvanta {

// What every path a query can match holds.
struct GramQuery {
    // Texts folded with the simple upper-case mapping, each held by every
    // matching path (or, for nameLiterals, by its name: what follows its
    // last '/'); those of fewer than three units tell nothing.
    std::vector<std::u16string> literals;
    std::vector<std::u16string> nameLiterals;
    // A word folded the same way that matching paths hold a piece of within
    // edit distance `fuzzyBound`: they share at least as many of its
    // trigrams as those edits cannot have touched.
    std::u16string fuzzyWord;
    int fuzzyBound = 0;

    bool empty() const { return literals.empty() && nameLiterals.empty() && fuzzyWord.empty(); }
};

class GramIndex {
public:
    static constexpr size_t kBlockShift = 6;
    static constexpr size_t kBlockSize = size_t{1} << kBlockShift;

    // The filter of a table built a piece at a time, so that whoever builds
    // it can let go of the store's lock between pieces; the index in use
    // records the edits made meanwhile (beginRecording) and carries them
    // over when the build is adopted.
    class Build {
    public:
        // For a table of `entries` entries (those appended later are left
        // to the unfiltered tail).
        explicit Build(size_t entries);
        ~Build();
        Build(Build&&) noexcept;
        Build& operator=(Build&&) noexcept;

        // Indexes up to `most` more entries of `table` as it is now; false
        // once every entry is indexed (or the table ended).
        bool step(const EntryTable& table, size_t most);

    private:
        friend class GramIndex;
        class Lists;
        std::unique_ptr<Lists> paths_;
        std::unique_ptr<Lists> names_;
        size_t next_ = 0;
        size_t end_ = 0;
        unsigned bits_ = 0;
        PathComposer composer_;
    };

    void clear();

    // From now on every edit is also kept for the build numbered `build`
    // (not 0), which is starting, until it is adopted, another build
    // starts or the index is cleared.
    void beginRecording(uint64_t build);
    bool recordingFor(uint64_t build) const { return recordingFor_ == build; }
    // Takes the finished `build` in place of what was held: the entries
    // edited since beginRecording are walked unfiltered until a later build.
    void adopt(Build&& build);

    // The text of the entry at `position` changed, or another entry took
    // that position.
    void changed(size_t position);
    // Every position from `position` on may now hold another entry (the
    // table shrank to it, or entries after it moved).
    void movedFrom(size_t position);
    // Whether so much of a table of `entries` entries is walked unfiltered
    // that a new build pays (never while one is being made).
    bool stale(size_t entries) const;

    // The blocks, ascending, that may hold a path matching `query` in a
    // table of `entries` entries: those the trigrams allow, those changed
    // since the build and those past the indexed part. Nothing when the
    // query has no trigram to filter by: every block may match.
    bool candidateBlocks(const GramQuery& query, size_t entries, std::vector<uint32_t>& blocks) const;

    // Bytes held by the postings and their directory.
    size_t memoryBytes() const;

private:
    // Bucket b's blocks: bytes [offsets[b], offsets[b + 1]).
    struct Postings {
        std::vector<uint32_t> offsets;
        std::vector<uint8_t> bytes;

        uint32_t length(uint32_t bucket) const { return offsets[bucket + 1] - offsets[bucket]; }
        std::vector<uint32_t> blocks(uint32_t bucket) const;
        size_t memoryBytes() const { return bytes.capacity() + offsets.capacity() * sizeof(uint32_t); }
    };

    // Sets the bit of `position`'s block in `bits`, growing it as needed;
    // true when it was not set.
    static bool markBlock(std::vector<uint64_t>& bits, size_t position);

    Postings paths_;
    Postings names_;
    std::vector<uint64_t> changed_;  // a bit per block changed since the build
    size_t changedBlocks_ = 0;
    size_t indexedEntries_ = 0;      // positions below this are covered by the postings
    unsigned bucketBits_ = 0;        // the postings hold 2^bucketBits_ buckets
    // Edits since beginRecording: blocks changed, and the lowest position
    // from which entries moved.
    uint64_t recordingFor_ = 0;
    std::vector<uint64_t> recordedChanged_;
    size_t recordedMovedFrom_ = SIZE_MAX;
};

}  // namespace sorvanta
