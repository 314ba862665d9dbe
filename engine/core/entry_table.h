// The flat list of indexed files and folders, stored compactly.
//
// A million entries must fit in well under 100 bytes each, paths included,
// and a search walks all of them linearly. So every entry is one fixed
// 40-byte record; a path is kept in two parts, its folder (the text up to
// and including its last '/'), stored once and shared by every entry of
// that folder, and the rest (the name), stored per entry; the text lives in
// large shared chunks (one allocation per megabyte instead of one per
// path); a text whose UTF-16 units all fit in one byte (nearly every one)
// is kept one byte per unit; extensions are interned (a few thousand
// distinct values), and the four size and time numbers, which bulk indexing
// leaves at zero, live in a side table only for the entries that have them.
//
// Threading: none of its own; the index store's lock guards it. A TextView
// is valid until the next change to the table.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/memory_hints.h"

namespace sorvanta {

// A text as stored: `size()` UTF-16 units, kept one byte per unit when every
// unit is below 0x100 (narrow) and as UTF-16 otherwise (wide).
class TextView {
public:
    TextView() = default;
    TextView(const void* data, uint32_t size, bool wide) : data_(data), size_(size), wide_(wide) {}

    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool wide() const { return wide_; }
    const uint8_t* narrowData() const { return static_cast<const uint8_t*>(data_); }
    const char16_t* wideData() const { return static_cast<const char16_t*>(data_); }

    char16_t operator[](size_t i) const { return wide_ ? wideData()[i] : narrowData()[i]; }

    std::u16string toU16() const;
    void appendTo(std::u16string& out) const;
    bool equals(std::u16string_view text) const;
    // The first `prefix.size()` units equal `prefix` exactly.
    bool startsWith(std::u16string_view prefix) const;

private:
    const void* data_ = nullptr;
    uint32_t size_ = 0;
    bool wide_ = false;
};

// An entry's path as the table keeps it: its folder, up to and including the
// last '/', then its name. Comparing and copying go through both parts
// without joining them.
struct PathParts {
    TextView folder;
    TextView name;

    size_t size() const { return folder.size() + name.size(); }
    char16_t operator[](size_t i) const { return i < folder.size() ? folder[i] : name[i - folder.size()]; }
    std::u16string toU16() const;
    bool equals(std::u16string_view text) const;
    bool startsWith(std::u16string_view prefix) const;
    // Where the name starts in the whole path: just after its last '/', or 0.
    size_t nameStart() const;
};

class EntryTable;

// Joins entries' paths into one text for the matchers that read a whole
// path. Entries of one folder follow one another in a table, so the folder
// part is copied once per run of them and only the name per entry. One per
// thread; a view it gives is valid until its next compose() or a change to
// the table.
class PathComposer {
public:
    TextView compose(const EntryTable& table, size_t i);

private:
    std::vector<uint8_t> narrow_;
    std::u16string wide_;
    uint64_t narrowKey_ = 0;  // the table state and folder the prefix of each buffer holds; 0: none
    uint32_t narrowFolder_ = 0;
    size_t narrowFolderUnits_ = 0;
    uint64_t wideKey_ = 0;
    uint32_t wideFolder_ = 0;
    size_t wideFolderUnits_ = 0;
};

// Size and times of an entry; all zero unless the entry was refreshed.
struct EntryMetadata {
    uint64_t size = 0;
    int64_t createdUnix = 0;
    int64_t modifiedUnix = 0;
    int64_t changedUnix = 0;

    bool isZero() const { return size == 0 && createdUnix == 0 && modifiedUnix == 0 && changedUnix == 0; }
};

// One indexed file or folder as an owned value.
struct FileEntry {
    uint64_t frn = 0;
    uint64_t parentFrn = 0;
    std::u16string path;
    std::u16string extension;
    bool isDirectory = false;
    uint8_t category = 3;
    uint64_t size = 0;
    int64_t createdUnix = 0;
    int64_t modifiedUnix = 0;
    int64_t changedUnix = 0;

    EntryMetadata metadata() const { return {size, createdUnix, modifiedUnix, changedUnix}; }
    bool operator==(const FileEntry&) const = default;
};

class EntryTable {
public:
    EntryTable();
    ~EntryTable();
    EntryTable(EntryTable&&) noexcept;
    EntryTable& operator=(EntryTable&&) noexcept;
    EntryTable(const EntryTable&) = delete;
    EntryTable& operator=(const EntryTable&) = delete;

    size_t size() const { return records_.size(); }
    bool empty() const { return records_.empty(); }
    // Room for `entries` records, about `textUnits` units of path text and,
    // in an empty table, about `folders` folder parts.
    void reserve(size_t entries, size_t textUnits = 0, size_t folders = 0);
    // Room for `entries` records and at most `textBytes` bytes of path text
    // (units stored narrow take one byte, wide ones two, plus one byte of
    // alignment per path) in one block each, for an empty table about to be
    // filled at once from a source that knows both (a cache file), so that
    // nothing grows or moves while it is filled. Call trimText() once filled.
    void reserveForFill(size_t entries, size_t textBytes);
    // How far a fill has gone, for provideReserved on another thread: the
    // filler stores filledTextBytes() now and then, and `done` at the end.
    struct FillProgress {
        std::atomic<size_t> textBytes{0};
        std::atomic<bool> done{false};
    };
    // Provides the memory of the records and folders reserveForFill set
    // aside, then of its text room a little ahead of `progress`, in bulk
    // (platform::provideLargePages), until the fill is done: only what the
    // fill will likely use (the room is a bound, often several times that).
    // Changes nothing the table reads: it runs on another thread while the
    // table is filled, and must end before trimText().
    void provideReserved(const FillProgress& progress) const;
    // The bytes of text room used so far.
    size_t filledTextBytes() const { return chunks_.empty() ? 0 : chunks_.back().used; }
    // Hands back the text room reserveForFill made beyond what was filled.
    void trimText();
    void clear();

    uint64_t frn(size_t i) const { return records_[i].frn; }
    // The number of the drive the entry belongs to in an index of several
    // drives (0 in a single drive's index); with frn, the entry's key.
    uint16_t drive(size_t i) const { return records_[i].drive; }
    void setDrive(size_t i, uint16_t drive) { records_[i].drive = drive; }
    uint64_t parentFrn(size_t i) const { return records_[i].parentFrn; }
    // The entry's path, in the two parts it is kept in.
    PathParts path(size_t i) const {
        const Record& r = records_[i];
        return PathParts{folderText(r.folder), nameText(r)};
    }
    // The id of the entry's folder part: entries with equal ids share it.
    uint32_t folderId(size_t i) const { return records_[i].folder; }
    TextView folderText(uint32_t folder) const {
        const Folder& f = folders_[folder];
        return TextView(f.text, f.units & kUnitMask, (f.units & kWideBit) != 0);
    }
    // Changes whenever a folder id may come to stand for other text or its
    // text moves; no two tables share a value.
    uint64_t folderEpoch() const { return folderEpoch_; }
    std::u16string_view extension(size_t i) const { return extensions_[records_[i].extensionId]; }
    // The interned id of the entry's extension: equal ids, equal extensions.
    uint32_t extensionId(size_t i) const { return records_[i].extensionId; }
    bool isDirectory(size_t i) const { return (records_[i].flags & kDirectoryFlag) != 0; }
    uint8_t category(size_t i) const { return records_[i].category; }
    EntryMetadata metadata(size_t i) const {
        const uint32_t slot = records_[i].metaSlot;
        return slot == 0 ? EntryMetadata{} : metadata_[slot];
    }
    FileEntry entry(size_t i) const;

    // Every distinct extension, indexed by extension id (id 0 is "").
    const std::vector<std::u16string>& extensionNames() const { return extensions_; }

    void append(const FileEntry& e);
    void append(uint64_t frn, uint64_t parentFrn, std::u16string_view path, std::u16string_view extension,
                bool isDirectory, uint8_t category, const EntryMetadata& metadata = {});
    // append() with an extension id from extensionIdOf.
    void appendWithExtensionId(uint64_t frn, uint64_t parentFrn, std::u16string_view path, uint32_t extensionId,
                               bool isDirectory, uint8_t category, const EntryMetadata& metadata = {});
    // append() for a path whose every unit is below 0x100, given as one byte
    // per unit (an ASCII path as its UTF-8 bytes), with an extension id from
    // extensionIdOf: no conversion on the way.
    void appendNarrow(uint64_t frn, uint64_t parentFrn, std::string_view narrowPath, uint32_t extensionId,
                      bool isDirectory, uint8_t category);
    // The id `extension` has in this table, interned on first use.
    uint32_t extensionIdOf(std::u16string_view extension) { return internExtension(extension); }
    // append() for a path given as `units` UTF-16LE units (the way files
    // store text), with an extension id from extensionIdOf: converted once,
    // straight into the table's own storage.
    void appendUtf16Le(uint64_t frn, uint64_t parentFrn, const unsigned char* pathBytes, size_t units,
                       uint32_t extensionId, bool isDirectory, uint8_t category, const EntryMetadata& metadata);
    // Overwrites every field of entry i; it stays on its drive.
    void assign(size_t i, const FileEntry& e);
    void setPath(size_t i, std::u16string_view path);
    void setParentFrn(size_t i, uint64_t parentFrn) { records_[i].parentFrn = parentFrn; }

    // Removes entry i by moving the last entry into its place.
    void removeBySwap(size_t i);
    // Removes every entry for which keep(i) is false, in one stable pass.
    // Returns the number removed.
    template <typename Keep>
    size_t removeUnless(Keep keep) {
        settleFolders();
        size_t write = 0;
        const size_t n = records_.size();
        for (size_t read = 0; read < n; ++read) {
            if (keep(read)) {
                if (write != read) records_[write] = records_[read];
                ++write;
            } else {
                release(records_[read]);
            }
        }
        records_.resize(write);
        maybeCompactText();
        return n - write;
    }

    // Appends every entry of `other`, leaving it empty.
    void appendAll(EntryTable&& other);

    // Entries [begin, end) of another table.
    struct Range {
        EntryTable* table = nullptr;
        size_t begin = 0;
        size_t end = 0;
    };
    // Appends the entries of `ranges` in order, numbered firstFrn,
    // firstFrn + 1, ... (or with their own numbers when it is empty), and
    // takes over the path text of the tables they come from, which are left
    // empty: the entries of those tables outside `ranges` are dropped (and a
    // range of this table itself is ignored). Lets
    // several tables built apart be joined or interleaved into one without
    // copying a path. The records are copied by up to `threads` threads, and
    // each large page of a source's records is handed back to the system
    // once copied: the new records then reuse memory still quick to touch,
    // where fresh memory is slow the first time, and the join needs little
    // more memory than its result.
    void appendRangesOf(const std::vector<Range>& ranges, std::optional<uint64_t> firstFrn, unsigned threads);

    // Bytes held: records, path text (live and dead), folders, side tables.
    size_t memoryBytes() const;

private:
    static constexpr uint32_t kWideBit = 0x80000000u;
    static constexpr uint32_t kUnitMask = 0x7FFFFFFFu;
    static constexpr uint8_t kDirectoryFlag = 1;
    static constexpr uint8_t kWideNameFlag = 2;
    // A name is counted in 16 bits; a longer last part of a path (only text
    // from outside can be that long) leaves the rest to the folder part.
    static constexpr size_t kMostNameUnits = 0xFFFF;

    struct Record {
        uint64_t frn;
        uint64_t parentFrn;
        const uint8_t* name;   // the name's units, just after their count (2 bytes)
        uint32_t folder;       // into folders_
        uint32_t extensionId;
        uint32_t metaSlot;     // 0: all zero
        uint8_t flags;         // kDirectoryFlag, kWideNameFlag
        uint8_t category;
        uint16_t drive;
    };
    static_assert(sizeof(Record) == 40, "a record per entry; bench/index_bench.cpp reports bytes per entry");

    // A folder part shared by `entries` records; a free one has none.
    struct Folder {
        const uint8_t* text;
        uint32_t units;  // kWideBit when stored wide
        uint32_t entries;
        uint32_t hash;
    };

    static size_t nameUnits(const Record& r) {
        uint16_t units;
        std::memcpy(&units, r.name - 2, 2);
        return units;
    }
    static TextView nameText(const Record& r) {
        return TextView(r.name, static_cast<uint32_t>(nameUnits(r)), (r.flags & kWideNameFlag) != 0);
    }
    static size_t nameBytes(const Record& r) { return 2 + nameUnits(r) * ((r.flags & kWideNameFlag) ? 2 : 1); }
    static size_t folderBytes(const Folder& f) { return (f.units & kUnitMask) * ((f.units & kWideBit) ? 2 : 1); }

    struct Chunk {
        std::unique_ptr<uint8_t[]> bytes;  // a small chunk
        platform::LargeBlock large;         // a big one, in large pages
        uint8_t* data = nullptr;           // where the text goes: in one of the two
        size_t capacity = 0;
        size_t used = 0;
    };

    // Stores `path` as the folder and name of `r`, which holds neither.
    void storePath(Record& r, std::u16string_view path);
    // The same for a path of one byte per unit.
    void storeNarrowPath(Record& r, const uint8_t* path, size_t units);
    void storeName(Record& r, const uint8_t* narrow, const char16_t* wide, size_t units);
    // The id of the folder with this text (given narrow or wide), made on
    // first use, with one more entry. With deferLookup (bulk appends), a
    // folder not among the last few taken is made at once, pending.
    uint32_t acquireFolder(const uint8_t* narrow, const char16_t* wide, size_t units, bool deferLookup = false);
    uint32_t findFolder(const uint8_t* narrow, const char16_t* wide, size_t units, uint32_t hash) const;
    // Gives `folder` a free id (or a new one) and makes it findable.
    uint32_t addFolder(const Folder& folder);
    // Gives `folder` a free id (or a new one) only.
    uint32_t placeFolder(const Folder& folder);
    // Room in the hash for `folders` without a rehash.
    void reserveFolderSlots(size_t folders);
    // Room for `folders` folders in an empty table, so that the folder table
    // seldom grows while it is filled (fresh memory is slow to touch the
    // first time, and growing touches it twice).
    void reserveFolders(size_t folders);
    // Makes the pending folders findable, each merged into an equal one
    // found (its records moved over).
    void settleFolders();
    // Copies `text` (folderBytes(f) of it) into the table's text for `f`.
    void storeFolderText(Folder& f, const void* text);
    void insertFolderSlot(uint32_t folder);
    void eraseFolderSlot(uint32_t folder);
    void releaseFolder(uint32_t folder);
    static Chunk newChunk(size_t capacity);
    void reserveRecords(size_t entries);
    // Room for `needed` records, growing geometrically.
    void growRecords(size_t needed);
    void pushRecord(const Record& r);
    uint8_t* allocateText(size_t bytes, size_t alignment);
    uint32_t internExtension(std::u16string_view extension);
    uint32_t storeMetadata(const EntryMetadata& m);
    void release(const Record& r);
    void maybeCompactText();
    void compactText();
    // Takes over the path text of `other`, which is left empty.
    void adoptTextOf(EntryTable&& other);

    // Grows without zeroing: every record is written in full where it is made.
    std::vector<Record, platform::UninitialisedAllocator<Record, platform::LargePageAllocator>> records_;
    std::vector<Chunk> chunks_;
    size_t liveTextBytes_ = 0;
    size_t deadTextBytes_ = 0;
    // Both in large pages once big: a restore fills them at once, and small
    // pages of fresh memory are slow to touch the first time.
    std::vector<Folder, platform::LargePageAllocator<Folder>> folders_;
    std::vector<uint32_t> freeFolders_;
    // Open addressing by text hash: each slot the folder's hash (high half)
    // and id plus one (low half; 0: empty), so that a probe passes other
    // folders without reading them.
    std::vector<uint64_t, platform::LargePageAllocator<uint64_t>> folderSlots_;
    size_t liveFolders_ = 0;
    uint32_t lastFolder_ = UINT32_MAX;  // the folder an entry last took: the next one likely shares it
    // Folders a bulk append made without looking them up and not yet
    // findable: in a big table nearly every first look-up misses the cache,
    // so a batch of them is looked up at once, and one found equal to an
    // earlier folder is merged into it. Any change other than a bulk append
    // settles them first; reading needs nothing (they are whole folders).
    static constexpr size_t kPendingFolders = 32;
    std::vector<uint32_t> pendingFolders_;
    std::vector<std::unique_ptr<uint8_t[]>> pendingTexts_;  // their texts meanwhile
    size_t pendingFromRecord_ = 0;  // the first record that may name one of them
    uint64_t folderEpoch_ = 0;
    void* reservedFolders_ = nullptr;  // the folder room reserveForFill made, for provideReserved
    size_t reservedFolderBytes_ = 0;
    std::vector<uint8_t> folderScratch_;  // a folder part being looked up, one byte a unit
    // Folders taken lately, tried before the hash: a walk in tree order
    // comes back to a folder after each of its subfolders.
    static constexpr size_t kRecentFolders = 8;
    uint32_t recentFolders_[kRecentFolders] = {UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX,
                                               UINT32_MAX, UINT32_MAX, UINT32_MAX, UINT32_MAX};
    size_t nextRecent_ = 0;
    // The UTF-16LE bytes of the folder part appendUtf16Le last took, and that
    // folder while no folder has been freed since (folderEpoch_ unchanged):
    // a restore tells an entry of the same folder by one comparison.
    std::vector<uint8_t> lastFolderBytes_;
    uint32_t lastBytesFolder_ = UINT32_MAX;
    uint64_t lastBytesEpoch_ = 0;
    std::vector<std::u16string> extensions_;
    std::unordered_map<std::u16string, uint32_t> extensionIds_;
    std::vector<EntryMetadata> metadata_;  // slot 0 unused
    std::vector<uint32_t> freeMetaSlots_;
};

}  // namespace sorvanta
