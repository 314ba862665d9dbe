#include "engine/core/entry_table.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "engine/core/consumed_pages.h"
#include "platform/memory_hints.h"
#include "platform/worker_threads.h"

namespace sorvanta {

namespace {

// Path text is carved out of chunks of this size; a longer text gets a chunk
// of its own. Large chunks keep allocation count and per-allocation overhead
// negligible for a million paths.
constexpr size_t kChunkBytes = size_t{1} << 20;

// Once a table holds this much text, new chunks get this size: large enough
// to hold whole large pages (platform/memory_hints.h), small enough that the
// slack of the last chunk stays a few megabytes.
constexpr size_t kLargeChunkBytes = size_t{4} << 20;
constexpr size_t kManyEntries = 65536;

// Entries per folder a restore reserves folder room for: indexes of real
// file systems hold ten or more.
constexpr size_t kEntriesPerFolderGuess = 8;

// Dead text (of removed or rewritten paths) is reclaimed once it outweighs
// the live text and is worth a pass.
constexpr size_t kMinDeadBytesToCompact = size_t{4} << 20;

bool fitsNarrow(std::u16string_view text) {
    for (char16_t c : text) {
        if (c > 0xFF) return false;
    }
    return true;
}

// UTF-16LE text to one byte a unit, 16 units a step in vector registers, the
// last step overlapping the one before instead of a byte-wise tail: the cache
// restore narrows every path this way (bench/index_bench.cpp, "restore").
using Bytes = uint8_t __attribute__((vector_size(16)));
using Units = uint16_t __attribute__((vector_size(32)));
constexpr size_t kStep = 16;

// Whether every one of the `units` UTF-16LE units is below 0x100.
bool fitsNarrowUtf16Le(const unsigned char* bytes, size_t units) {
    if (units < kStep) {
        unsigned char high = 0;
        for (size_t i = 0; i < units; ++i) high |= bytes[2 * i + 1];
        return high == 0;
    }
    Bytes high = {};
    const auto take = [&](size_t i) {
        Bytes a, b;
        std::memcpy(&a, bytes + 2 * i, sizeof a);
        std::memcpy(&b, bytes + 2 * i + sizeof a, sizeof b);
        high |= a | b;
    };
    for (size_t i = 0; i + kStep < units; i += kStep) take(i);
    take(units - kStep);
    const Bytes oddBytes = {0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0xFF};
    high &= oddBytes;
    uint64_t words[2];
    std::memcpy(words, &high, sizeof words);
    return (words[0] | words[1]) == 0;
}

// The low bytes of `units` UTF-16LE units, all below 0x100, into `out`.
void narrowUtf16Le(const unsigned char* bytes, size_t units, uint8_t* out) {
    if (std::endian::native != std::endian::little || units < kStep) {
        for (size_t i = 0; i < units; ++i) out[i] = bytes[2 * i];
        return;
    }
    const auto take = [&](size_t i) {
        Units wide;
        std::memcpy(&wide, bytes + 2 * i, sizeof wide);
        const Bytes narrow = __builtin_convertvector(wide, Bytes);
        std::memcpy(out + i, &narrow, sizeof narrow);
    };
    for (size_t i = 0; i + kStep < units; i += kStep) take(i);
    take(units - kStep);
}

// Where the name part of a path begins: after its last '/', but no more than
// kMostNameUnits before its end.
template <typename Unit>
size_t namePartStart(const Unit* path, size_t units, size_t mostNameUnits) {
    size_t i = units;
    while (i > 0 && path[i - 1] != Unit('/')) --i;
    return std::max(i, units > mostNameUnits ? units - mostNameUnits : size_t{0});
}

size_t namePartStartUtf16Le(const unsigned char* bytes, size_t units, size_t mostNameUnits) {
    // The last '/' byte at a unit's low byte with a zero high byte (memrchr
    // looks a vector register at a time).
    size_t i = units;
    size_t end = 2 * units;
    while (end > 0) {
        const void* found = memrchr(bytes, '/', end);
        if (found == nullptr) {
            i = 0;
            break;
        }
        const auto at = static_cast<size_t>(static_cast<const unsigned char*>(found) - bytes);
        if (at % 2 == 0 && bytes[at + 1] == 0) {
            i = at / 2 + 1;
            break;
        }
        end = at;
    }
    return std::max(i, units > mostNameUnits ? units - mostNameUnits : size_t{0});
}

// The hash of a folder's text as stored (a text that fits one byte a unit
// is always stored so), eight bytes a step.
uint32_t hashBytes(const uint8_t* bytes, size_t n) {
    constexpr uint64_t kMix = 0xff51afd7ed558ccdull;
    uint64_t h = 0x9E3779B97F4A7C15ull ^ n;
    size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        h = (h ^ word) * kMix;
        h ^= h >> 32;
    }
    if (i < n) {
        uint64_t word = 0;
        std::memcpy(&word, bytes + i, n - i);
        h = (h ^ word) * kMix;
    }
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return static_cast<uint32_t>(h);
}

// A value no table has had: folder ids of two tables, or of one table before
// and after a folder was freed, are never taken for the same text.
uint64_t nextFolderEpoch() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

std::u16string PathParts::toU16() const {
    std::u16string out;
    out.reserve(size());
    folder.appendTo(out);
    name.appendTo(out);
    return out;
}

bool PathParts::equals(std::u16string_view text) const {
    return text.size() == size() && folder.equals(text.substr(0, folder.size())) &&
           name.equals(text.substr(folder.size()));
}

bool PathParts::startsWith(std::u16string_view prefix) const {
    if (prefix.size() <= folder.size()) return folder.startsWith(prefix);
    return folder.equals(prefix.substr(0, folder.size())) && name.startsWith(prefix.substr(folder.size()));
}

size_t PathParts::nameStart() const {
    // The name part never holds a '/' (it is what follows the last one, or
    // the end of an overlong name), so the name starts after the folder
    // part's last '/'.
    for (size_t i = folder.size(); i > 0; --i) {
        if (folder[i - 1] == u'/') return i;
    }
    return 0;
}

TextView PathComposer::compose(const EntryTable& table, size_t i) {
    const PathParts parts = table.path(i);
    const uint32_t folder = table.folderId(i);
    const uint64_t key = table.folderEpoch();
    const size_t total = parts.size();
    if (!parts.folder.wide() && !parts.name.wide()) {
        if (narrowKey_ != key || narrowFolder_ != folder) {
            narrowKey_ = key;
            narrowFolder_ = folder;
            narrowFolderUnits_ = parts.folder.size();
            if (narrow_.size() < total) narrow_.resize(std::max(total, 2 * narrow_.size()));
            if (narrowFolderUnits_) std::memcpy(narrow_.data(), parts.folder.narrowData(), narrowFolderUnits_);
        }
        if (narrow_.size() < total) narrow_.resize(std::max(total, 2 * narrow_.size()));
        if (!parts.name.empty()) std::memcpy(narrow_.data() + narrowFolderUnits_, parts.name.narrowData(), parts.name.size());
        return TextView(narrow_.data(), static_cast<uint32_t>(total), false);
    }
    if (wideKey_ != key || wideFolder_ != folder) {
        wideKey_ = key;
        wideFolder_ = folder;
        wideFolderUnits_ = parts.folder.size();
        wide_.clear();
        parts.folder.appendTo(wide_);
    }
    wide_.resize(wideFolderUnits_);
    parts.name.appendTo(wide_);
    return TextView(wide_.data(), static_cast<uint32_t>(total), true);
}

std::u16string TextView::toU16() const {
    std::u16string out;
    appendTo(out);
    return out;
}

void TextView::appendTo(std::u16string& out) const {
    if (wide_) {
        out.append(wideData(), size_);
    } else {
        const size_t start = out.size();
        out.resize(start + size_);
        const uint8_t* p = narrowData();
        for (size_t i = 0; i < size_; ++i) out[start + i] = p[i];
    }
}

bool TextView::startsWith(std::u16string_view prefix) const {
    if (prefix.size() > size_) return false;
    if (wide_) return std::u16string_view(wideData(), prefix.size()) == prefix;
    const uint8_t* p = narrowData();
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (p[i] != prefix[i]) return false;
    }
    return true;
}

bool TextView::equals(std::u16string_view text) const { return text.size() == size_ && startsWith(text); }

EntryTable::EntryTable() : folderEpoch_(nextFolderEpoch()) {
    extensions_.emplace_back();
    extensionIds_.emplace(std::u16string(), 0);
    metadata_.emplace_back();
}

EntryTable::~EntryTable() = default;
EntryTable::EntryTable(EntryTable&& other) noexcept
    : records_(std::move(other.records_)),
      chunks_(std::move(other.chunks_)),
      liveTextBytes_(std::exchange(other.liveTextBytes_, 0)),
      deadTextBytes_(std::exchange(other.deadTextBytes_, 0)),
      folders_(std::move(other.folders_)),
      freeFolders_(std::move(other.freeFolders_)),
      folderSlots_(std::move(other.folderSlots_)),
      liveFolders_(std::exchange(other.liveFolders_, 0)),
      lastFolder_(std::exchange(other.lastFolder_, UINT32_MAX)),
      pendingFolders_(std::move(other.pendingFolders_)),
      pendingTexts_(std::move(other.pendingTexts_)),
      pendingFromRecord_(std::exchange(other.pendingFromRecord_, 0)),
      folderEpoch_(std::exchange(other.folderEpoch_, nextFolderEpoch())),
      extensions_(std::move(other.extensions_)),
      extensionIds_(std::move(other.extensionIds_)),
      metadata_(std::move(other.metadata_)),
      freeMetaSlots_(std::move(other.freeMetaSlots_)) {}

EntryTable& EntryTable::operator=(EntryTable&& other) noexcept {
    if (this == &other) return *this;
    records_ = std::move(other.records_);
    chunks_ = std::move(other.chunks_);
    liveTextBytes_ = std::exchange(other.liveTextBytes_, 0);
    deadTextBytes_ = std::exchange(other.deadTextBytes_, 0);
    folders_ = std::move(other.folders_);
    freeFolders_ = std::move(other.freeFolders_);
    folderSlots_ = std::move(other.folderSlots_);
    liveFolders_ = std::exchange(other.liveFolders_, 0);
    lastFolder_ = std::exchange(other.lastFolder_, UINT32_MAX);
    pendingFolders_ = std::move(other.pendingFolders_);
    other.pendingFolders_.clear();
    pendingTexts_ = std::move(other.pendingTexts_);
    other.pendingTexts_.clear();
    pendingFromRecord_ = std::exchange(other.pendingFromRecord_, 0);
    folderEpoch_ = std::exchange(other.folderEpoch_, nextFolderEpoch());
    extensions_ = std::move(other.extensions_);
    extensionIds_ = std::move(other.extensionIds_);
    metadata_ = std::move(other.metadata_);
    freeMetaSlots_ = std::move(other.freeMetaSlots_);
    return *this;
}

void EntryTable::reserve(size_t entries, size_t textUnits, size_t folders) {
    reserveRecords(entries);
    reserveFolders(folders);
    if (textUnits > 0 && chunks_.empty()) {
        // One chunk sized for the expected text avoids a megabyte of slack per
        // chunk when the whole table is built at once.
        chunks_.push_back(newChunk(std::max(textUnits, kChunkBytes)));
    }
}

void EntryTable::reserveForFill(size_t entries, size_t textBytes) {
    reserveRecords(entries);
    // Room for a folder per few entries (provideReserved provides it too).
    if (folders_.empty() && entries >= kManyEntries) {
        reserveFolders(entries / kEntriesPerFolderGuess);
        reservedFolders_ = folders_.data();
        reservedFolderBytes_ = folders_.capacity() * sizeof(Folder);
    }
    // Each name has its count before it and may need a byte of alignment.
    textBytes += textBytes == 0 ? 0 : 3 * entries;
    if (!chunks_.empty() || textBytes == 0) return;
    if (textBytes <= kChunkBytes) {
        reserve(0, textBytes);  // one small chunk, as any table starts with
        return;
    }
    // Mapped apart whatever its size, so that trimText can hand back what the
    // bound overestimated (a heap block could not be trimmed). Nothing is
    // added to the chunk list while the table is filled: provideReserved
    // reads it meanwhile.
    Chunk c;
    c.capacity = platform::roundUpToLargePages(textBytes);
    c.large = platform::LargeBlock(c.capacity);
    c.data = c.large.data();
    chunks_.push_back(std::move(c));
}

void EntryTable::provideReserved(const FillProgress& progress) const {
    // The folder room as reserveForFill made it: the table itself is being
    // filled meanwhile. (Should the fill outgrow it, providing the old block
    // changes nothing.)
    platform::provideLargePages(reservedFolders_, reservedFolderBytes_);
    if (decltype(records_)::allocator_type::mapsApart(records_.capacity())) {
        platform::provideLargePages(const_cast<Record*>(records_.data()), records_.capacity() * sizeof(Record));
    }
    if (chunks_.size() != 1 || !chunks_.front().large) return;
    // The text room in steps, kept a few megabytes ahead of the fill: the
    // room is sized for every path in full, while the fill stores each
    // folder once, so providing all of it would cost several times as much.
    constexpr size_t kLead = size_t{8} << 20;
    constexpr size_t kStep = size_t{2} << 20;
    const Chunk& c = chunks_.front();
    size_t provided = 0;
    while (provided < c.capacity && !progress.done.load(std::memory_order_relaxed)) {
        const size_t wanted = std::min(c.capacity, progress.textBytes.load(std::memory_order_relaxed) + kLead);
        if (provided >= wanted) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            continue;
        }
        const size_t n = std::min(kStep, wanted - provided);
        platform::provideLargePages(c.data + provided, n);
        provided += n;
    }
}

void EntryTable::trimText() {
    settleFolders();
    reservedFolders_ = nullptr;
    reservedFolderBytes_ = 0;
    if (chunks_.empty()) return;
    Chunk& c = chunks_.back();
    if (c.large) c.capacity = c.large.shrink(std::max<size_t>(c.used, 1));
}

EntryTable::Chunk EntryTable::newChunk(size_t capacity) {
    Chunk c;
    c.capacity = capacity;
    if (capacity < kLargeChunkBytes) {
        c.bytes = std::make_unique_for_overwrite<uint8_t[]>(capacity);
        c.data = c.bytes.get();
        return c;
    }
    c.capacity = platform::roundUpToLargePages(capacity);  // the rounding is usable text room
    c.large = platform::LargeBlock(c.capacity);
    c.data = c.large.data();
    return c;
}

void EntryTable::reserveRecords(size_t entries) {
    if (entries <= records_.capacity()) return;
    records_.reserve(entries);  // large pages for a big table (LargePageAllocator)
}

void EntryTable::growRecords(size_t needed) {
    if (needed > records_.capacity()) reserveRecords(std::max({needed, size_t{1024}, 2 * records_.capacity()}));
}

void EntryTable::pushRecord(const Record& r) {
    if (records_.size() == records_.capacity()) growRecords(records_.size() + 1);
    records_.push_back(r);
}

void EntryTable::clear() { *this = EntryTable(); }

FileEntry EntryTable::entry(size_t i) const {
    const Record& r = records_[i];
    FileEntry e;
    e.frn = r.frn;
    e.parentFrn = r.parentFrn;
    e.path = path(i).toU16();
    e.extension = extensions_[r.extensionId];
    e.isDirectory = (r.flags & kDirectoryFlag) != 0;
    e.category = r.category;
    const EntryMetadata m = metadata(i);
    e.size = m.size;
    e.createdUnix = m.createdUnix;
    e.modifiedUnix = m.modifiedUnix;
    e.changedUnix = m.changedUnix;
    return e;
}

uint8_t* EntryTable::allocateText(size_t bytes, size_t alignment) {
    if (!chunks_.empty()) {
        Chunk& c = chunks_.back();
        const size_t start = (c.used + alignment - 1) & ~(alignment - 1);
        if (start + bytes <= c.capacity) {
            c.used = start + bytes;
            return c.data + start;
        }
    }
    // A table with much text, or room for many entries, takes its text in
    // large chunks from the start.
    const bool large = liveTextBytes_ >= kLargeChunkBytes || records_.capacity() >= kManyEntries;
    Chunk c = newChunk(std::max(bytes, large ? kLargeChunkBytes : kChunkBytes));
    c.used = bytes;
    uint8_t* out = c.data;
    chunks_.push_back(std::move(c));
    return out;
}

void EntryTable::storeName(Record& r, const uint8_t* narrow, const char16_t* wide, size_t units) {
    const auto count = static_cast<uint16_t>(units);
    if (narrow == nullptr && !fitsNarrow(std::u16string_view(wide, units))) {
        uint8_t* p = allocateText(2 + units * 2, alignof(char16_t));
        std::memcpy(p, &count, 2);
        std::memcpy(p + 2, wide, units * 2);
        r.name = p + 2;
        r.flags |= kWideNameFlag;
        liveTextBytes_ += 2 + units * 2;
        return;
    }
    uint8_t* p = allocateText(2 + units, 1);
    std::memcpy(p, &count, 2);
    if (narrow != nullptr) {
        if (units) std::memcpy(p + 2, narrow, units);
    } else {
        for (size_t k = 0; k < units; ++k) p[2 + k] = static_cast<uint8_t>(wide[k]);
    }
    r.name = p + 2;
    r.flags &= static_cast<uint8_t>(~kWideNameFlag);
    liveTextBytes_ += 2 + units;
}

void EntryTable::storePath(Record& r, std::u16string_view path) {
    const size_t units = std::min<size_t>(path.size(), kUnitMask);
    const size_t split = namePartStart(path.data(), units, kMostNameUnits);
    r.folder = acquireFolder(nullptr, path.data(), split);
    storeName(r, nullptr, path.data() + split, units - split);
}

void EntryTable::storeNarrowPath(Record& r, const uint8_t* path, size_t units) {
    units = std::min<size_t>(units, kUnitMask);
    const size_t split = namePartStart(path, units, kMostNameUnits);
    r.folder = acquireFolder(path, nullptr, split, true);
    storeName(r, path + split, nullptr, units - split);
}

namespace {

// Whether stored folder text equals a text given narrow or wide.
bool sameText(const TextView& stored, const uint8_t* narrow, const char16_t* wide, size_t units) {
    if (stored.size() != units) return false;
    if (units == 0) return true;
    if (narrow != nullptr) return !stored.wide() && std::memcmp(stored.narrowData(), narrow, units) == 0;
    if (stored.wide()) return std::memcmp(stored.wideData(), wide, units * 2) == 0;
    const uint8_t* p = stored.narrowData();
    for (size_t k = 0; k < units; ++k) {
        if (p[k] != wide[k]) return false;
    }
    return true;
}

}  // namespace

uint32_t EntryTable::findFolder(const uint8_t* narrow, const char16_t* wide, size_t units, uint32_t hash) const {
    if (folderSlots_.empty()) return UINT32_MAX;
    const size_t mask = folderSlots_.size() - 1;
    for (size_t k = hash & mask;; k = (k + 1) & mask) {
        const uint64_t slot = folderSlots_[k];
        if (slot == 0) return UINT32_MAX;
        const auto id = static_cast<uint32_t>(slot) - 1;
        if ((slot >> 32) == hash && sameText(folderText(id), narrow, wide, units)) return id;
    }
}

uint32_t EntryTable::placeFolder(const Folder& folder) {
    if (!freeFolders_.empty()) {
        const uint32_t id = freeFolders_.back();
        freeFolders_.pop_back();
        folders_[id] = folder;
        return id;
    }
    folders_.push_back(folder);
    return static_cast<uint32_t>(folders_.size() - 1);
}

uint32_t EntryTable::addFolder(const Folder& folder) {
    const uint32_t id = placeFolder(folder);
    insertFolderSlot(id);
    return id;
}

void EntryTable::reserveFolders(size_t folders) {
    if (!folders_.empty() || folders == 0) return;
    folders_.reserve(folders);
    reserveFolderSlots(folders);
}

void EntryTable::reserveFolderSlots(size_t folders) {
    if (folders * 2 <= folderSlots_.size()) return;
    // Rehashed at half full: probes stay short.
    decltype(folderSlots_) slots(std::max<size_t>(64, std::bit_ceil(folders * 2)), 0);
    const size_t mask = slots.size() - 1;
    for (uint64_t slot : folderSlots_) {
        if (slot == 0) continue;
        size_t k = (slot >> 32) & mask;
        while (slots[k] != 0) k = (k + 1) & mask;
        slots[k] = slot;
    }
    folderSlots_.swap(slots);
}

void EntryTable::insertFolderSlot(uint32_t folder) {
    reserveFolderSlots(liveFolders_ + 1);
    const size_t mask = folderSlots_.size() - 1;
    const uint32_t hash = folders_[folder].hash;
    size_t k = hash & mask;
    while (folderSlots_[k] != 0) k = (k + 1) & mask;
    folderSlots_[k] = (uint64_t{hash} << 32) | (uint64_t{folder} + 1);
    ++liveFolders_;
}

void EntryTable::eraseFolderSlot(uint32_t folder) {
    const size_t mask = folderSlots_.size() - 1;
    size_t hole = folders_[folder].hash & mask;
    while (static_cast<uint32_t>(folderSlots_[hole]) != folder + 1) hole = (hole + 1) & mask;
    // Later members of the probe run move back into the hole where their
    // probe passes it, so that no look-up stops early.
    for (size_t k = (hole + 1) & mask; folderSlots_[k] != 0; k = (k + 1) & mask) {
        const size_t home = (folderSlots_[k] >> 32) & mask;
        if (((k - home) & mask) >= ((k - hole) & mask)) {
            folderSlots_[hole] = folderSlots_[k];
            hole = k;
        }
    }
    folderSlots_[hole] = 0;
    --liveFolders_;
}

uint32_t EntryTable::acquireFolder(const uint8_t* narrow, const char16_t* wide, size_t units, bool deferLookup) {
    static constexpr uint8_t kNoText = 0;
    if (units == 0) {
        narrow = &kNoText;  // the empty folder part of a path without '/' is narrow
    } else if (narrow == nullptr && fitsNarrow(std::u16string_view(wide, units))) {
        // Looked up and stored as it is kept: one byte a unit.
        if (folderScratch_.size() < units) folderScratch_.resize(units);
        for (size_t k = 0; k < units; ++k) folderScratch_[k] = static_cast<uint8_t>(wide[k]);
        narrow = folderScratch_.data();
    }
    if (lastFolder_ < folders_.size() && folders_[lastFolder_].entries > 0 &&
        sameText(folderText(lastFolder_), narrow, wide, units)) {
        ++folders_[lastFolder_].entries;
        return lastFolder_;
    }
    for (uint32_t recent : recentFolders_) {
        if (recent < folders_.size() && folders_[recent].entries > 0 && sameText(folderText(recent), narrow, wide, units)) {
            ++folders_[recent].entries;
            lastFolder_ = recent;
            return recent;
        }
    }
    const uint32_t hash = units == 0                ? hashBytes(nullptr, 0)
                          : narrow != nullptr ? hashBytes(narrow, units)
                                              : hashBytes(reinterpret_cast<const uint8_t*>(wide), units * 2);
    if (deferLookup ? pendingFolders_.size() == kPendingFolders : !pendingFolders_.empty()) settleFolders();
    uint32_t id = deferLookup ? UINT32_MAX : findFolder(narrow, wide, units, hash);
    if (id == UINT32_MAX) {
        Folder f{nullptr, static_cast<uint32_t>(units) | (narrow != nullptr ? 0 : kWideBit), 0, hash};
        const void* text = narrow != nullptr ? static_cast<const void*>(narrow) : static_cast<const void*>(wide);
        if (deferLookup) {
            // Its text is kept apart until it is looked up, so that one
            // found taken already leaves nothing behind in the table's text.
            std::unique_ptr<uint8_t[]> kept;
            if (units > 0) {
                kept = std::make_unique_for_overwrite<uint8_t[]>(folderBytes(f));
                std::memcpy(kept.get(), text, folderBytes(f));
            }
            f.text = kept.get();
            // The entry being added is the next record; later ones follow it.
            if (pendingFolders_.empty()) pendingFromRecord_ = records_.size();
            id = placeFolder(f);
            pendingFolders_.push_back(id);
            pendingTexts_.push_back(std::move(kept));
        } else {
            storeFolderText(f, text);
            id = addFolder(f);
        }
    }
    ++folders_[id].entries;
    lastFolder_ = id;
    recentFolders_[nextRecent_] = id;
    nextRecent_ = (nextRecent_ + 1) % kRecentFolders;
    return id;
}

void EntryTable::releaseFolder(uint32_t folder) {
    Folder& f = folders_[folder];
    if (--f.entries > 0) return;
    eraseFolderSlot(folder);
    liveTextBytes_ -= folderBytes(f);
    deadTextBytes_ += folderBytes(f);
    f = Folder{nullptr, 0, 0, 0};
    freeFolders_.push_back(folder);
    // The id may come back for other text.
    folderEpoch_ = nextFolderEpoch();
}

void EntryTable::storeFolderText(Folder& f, const void* text) {
    const size_t bytes = folderBytes(f);
    uint8_t* p = bytes > 0 ? allocateText(bytes, (f.units & kWideBit) ? alignof(char16_t) : 1) : nullptr;
    if (bytes > 0) std::memcpy(p, text, bytes);
    f.text = p;
    liveTextBytes_ += bytes;
}

void EntryTable::settleFolders() {
    if (pendingFolders_.empty()) return;
    reserveFolderSlots(liveFolders_ + pendingFolders_.size());
    // Every first look-up of a big table misses the cache: the slots of all
    // of them are asked for at once.
    const size_t mask = folderSlots_.size() - 1;
    for (uint32_t id : pendingFolders_) __builtin_prefetch(&folderSlots_[folders_[id].hash & mask]);
    // A pending folder whose text another has already (the table came back
    // to a folder after a while) hands its entries to that one.
    uint32_t mergedInto[kPendingFolders];
    size_t merged = 0;
    for (size_t p = 0; p < pendingFolders_.size(); ++p) {
        const uint32_t id = pendingFolders_[p];
        Folder& f = folders_[id];
        const TextView text = folderText(id);
        const uint32_t equal = text.wide() ? findFolder(nullptr, text.wideData(), text.size(), f.hash)
                                           : findFolder(text.narrowData(), nullptr, text.size(), f.hash);
        if (equal == UINT32_MAX) {
            storeFolderText(f, f.text);
            insertFolderSlot(id);
            continue;
        }
        folders_[equal].entries += f.entries;
        f.entries = 0;
        pendingFolders_[merged] = id;
        mergedInto[merged++] = equal;
    }
    if (merged > 0) {
        const auto into = [&](uint32_t id) {
            for (size_t m = 0; m < merged; ++m) {
                if (pendingFolders_[m] == id) return mergedInto[m];
            }
            return id;
        };
        // Their entries are all among the records since the first of them.
        for (size_t k = pendingFromRecord_; k < records_.size(); ++k) {
            uint32_t& folder = records_[k].folder;
            if (folders_[folder].entries == 0) folder = into(folder);
        }
        lastFolder_ = into(lastFolder_);
        for (uint32_t& recent : recentFolders_) recent = into(recent);
        lastBytesFolder_ = into(lastBytesFolder_);
        const bool lastBytesCurrent = lastBytesEpoch_ == folderEpoch_;
        for (size_t m = 0; m < merged; ++m) {
            folders_[pendingFolders_[m]] = Folder{nullptr, 0, 0, 0};
            freeFolders_.push_back(pendingFolders_[m]);
        }
        // The ids may come back for other text; the folder the last path's
        // bytes name still has them.
        folderEpoch_ = nextFolderEpoch();
        if (lastBytesCurrent) lastBytesEpoch_ = folderEpoch_;
    }
    pendingFolders_.clear();
    pendingTexts_.clear();
}

uint32_t EntryTable::internExtension(std::u16string_view extension) {
    if (extension.empty()) return 0;
    auto it = extensionIds_.find(std::u16string(extension));
    if (it != extensionIds_.end()) return it->second;
    const auto id = static_cast<uint32_t>(extensions_.size());
    extensions_.emplace_back(extension);
    extensionIds_.emplace(std::u16string(extension), id);
    return id;
}

uint32_t EntryTable::storeMetadata(const EntryMetadata& m) {
    if (m.isZero()) return 0;
    if (!freeMetaSlots_.empty()) {
        const uint32_t slot = freeMetaSlots_.back();
        freeMetaSlots_.pop_back();
        metadata_[slot] = m;
        return slot;
    }
    metadata_.push_back(m);
    return static_cast<uint32_t>(metadata_.size() - 1);
}

void EntryTable::release(const Record& r) {
    const size_t bytes = nameBytes(r);
    liveTextBytes_ -= bytes;
    deadTextBytes_ += bytes;
    releaseFolder(r.folder);
    if (r.metaSlot != 0) freeMetaSlots_.push_back(r.metaSlot);
}

void EntryTable::append(const FileEntry& e) {
    append(e.frn, e.parentFrn, e.path, e.extension, e.isDirectory, e.category, e.metadata());
}

void EntryTable::append(uint64_t frn, uint64_t parentFrn, std::u16string_view path, std::u16string_view extension,
                        bool isDirectory, uint8_t category, const EntryMetadata& metadata) {
    appendWithExtensionId(frn, parentFrn, path, internExtension(extension), isDirectory, category, metadata);
}

void EntryTable::appendWithExtensionId(uint64_t frn, uint64_t parentFrn, std::u16string_view path,
                                       uint32_t extensionId, bool isDirectory, uint8_t category,
                                       const EntryMetadata& metadata) {
    Record r{};
    r.frn = frn;
    r.parentFrn = parentFrn;
    r.flags = isDirectory ? kDirectoryFlag : 0;
    storePath(r, path);
    r.extensionId = extensionId;
    r.metaSlot = storeMetadata(metadata);
    r.category = category;
    pushRecord(r);
}

void EntryTable::appendNarrow(uint64_t frn, uint64_t parentFrn, std::string_view narrowPath, uint32_t extensionId,
                              bool isDirectory, uint8_t category) {
    Record r{};
    r.frn = frn;
    r.parentFrn = parentFrn;
    r.flags = isDirectory ? kDirectoryFlag : 0;
    storeNarrowPath(r, reinterpret_cast<const uint8_t*>(narrowPath.data()), narrowPath.size());
    r.extensionId = extensionId;
    r.category = category;
    pushRecord(r);
}

void EntryTable::appendUtf16Le(uint64_t frn, uint64_t parentFrn, const unsigned char* pathBytes, size_t units,
                               uint32_t extensionId, bool isDirectory, uint8_t category,
                               const EntryMetadata& metadata) {
    Record r{};
    r.frn = frn;
    r.parentFrn = parentFrn;
    r.flags = isDirectory ? kDirectoryFlag : 0;
    const size_t count = std::min<size_t>(units, kUnitMask);
    const size_t split = namePartStartUtf16Le(pathBytes, count, kMostNameUnits);
    // The folder part is usually the one the entry before took, told by one
    // comparison of the bytes; else it is narrowed (or converted) into
    // scratch room and looked up.
    if (lastBytesEpoch_ == folderEpoch_ && lastBytesFolder_ < folders_.size() &&
        lastFolderBytes_.size() == 2 * split &&
        (split == 0 || std::memcmp(lastFolderBytes_.data(), pathBytes, 2 * split) == 0)) {
        r.folder = lastBytesFolder_;
        ++folders_[r.folder].entries;
    } else if (fitsNarrowUtf16Le(pathBytes, split)) {
        if (folderScratch_.size() < split) folderScratch_.resize(split);
        narrowUtf16Le(pathBytes, split, folderScratch_.data());
        r.folder = acquireFolder(folderScratch_.data(), nullptr, split, true);
    } else {
        std::u16string wide(split, u'\0');
        for (size_t k = 0; k < split; ++k) wide[k] = static_cast<char16_t>(pathBytes[2 * k] | (pathBytes[2 * k + 1] << 8));
        r.folder = acquireFolder(nullptr, wide.data(), split, true);
    }
    if (r.folder != lastBytesFolder_ || lastBytesEpoch_ != folderEpoch_) {
        lastFolderBytes_.assign(pathBytes, pathBytes + 2 * split);
        lastBytesFolder_ = r.folder;
        lastBytesEpoch_ = folderEpoch_;
    }
    const unsigned char* name = pathBytes + 2 * split;
    const size_t nameUnitCount = count - split;
    const auto nameCount = static_cast<uint16_t>(nameUnitCount);
    if (fitsNarrowUtf16Le(name, nameUnitCount)) {
        uint8_t* p = allocateText(2 + nameUnitCount, 1);
        std::memcpy(p, &nameCount, 2);
        narrowUtf16Le(name, nameUnitCount, p + 2);
        r.name = p + 2;
        liveTextBytes_ += 2 + nameUnitCount;
    } else {
        uint8_t* p = allocateText(2 + 2 * nameUnitCount, alignof(char16_t));
        std::memcpy(p, &nameCount, 2);
        for (size_t k = 0; k < nameUnitCount; ++k) {
            const char16_t unit = static_cast<char16_t>(name[2 * k] | (name[2 * k + 1] << 8));
            std::memcpy(p + 2 + 2 * k, &unit, 2);
        }
        r.name = p + 2;
        r.flags |= kWideNameFlag;
        liveTextBytes_ += 2 + 2 * nameUnitCount;
    }
    r.extensionId = extensionId;
    // Bulk paths: no metadata, room reserved ahead; no calls for either.
    r.metaSlot = metadata.isZero() ? 0 : storeMetadata(metadata);
    r.category = category;
    if (records_.size() < records_.capacity()) {
        records_.push_back(r);
    } else {
        pushRecord(r);
    }
}

void EntryTable::assign(size_t i, const FileEntry& e) {
    settleFolders();
    Record& r = records_[i];
    release(r);
    r.frn = e.frn;
    r.parentFrn = e.parentFrn;
    r.flags = e.isDirectory ? kDirectoryFlag : 0;
    storePath(r, e.path);
    r.extensionId = internExtension(e.extension);
    r.metaSlot = storeMetadata(e.metadata());
    r.category = e.category;
    maybeCompactText();
}

void EntryTable::setPath(size_t i, std::u16string_view path) {
    settleFolders();
    Record& r = records_[i];
    const uint32_t slot = r.metaSlot;
    r.metaSlot = 0;  // release() would free the slot; the entry keeps it
    release(r);
    r.metaSlot = slot;
    storePath(r, path);
    maybeCompactText();
}

void EntryTable::removeBySwap(size_t i) {
    settleFolders();
    release(records_[i]);
    if (i + 1 != records_.size()) records_[i] = records_.back();
    records_.pop_back();
    maybeCompactText();
}

void EntryTable::appendAll(EntryTable&& other) {
    if (empty() && chunks_.empty()) {
        *this = std::move(other);
        other.clear();
        return;
    }
    appendRangesOf({Range{&other, 0, other.size()}}, std::nullopt, 1);
}

void EntryTable::appendRangesOf(const std::vector<Range>& ranges, std::optional<uint64_t> firstFrn,
                                unsigned threads) {
    // Each source table with its extension ids mapped to ours (a few
    // thousand at most), its size-and-time slots mapped to ours, and its
    // record pages still to be copied; each range's place in the table.
    struct Source {
        EntryTable* table;
        std::vector<uint32_t> extensionIds;
        std::vector<uint32_t> metaSlots;  // empty: the table has none
        std::vector<uint32_t> folders;    // its folder ids mapped to ours
        ConsumedPages pages;
    };
    struct Placed {
        const Range* range;
        Source* source;
        size_t at;
    };
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<Placed> placed;
    std::vector<uint32_t> adoptedFolders;
    settleFolders();
    for (const Range& range : ranges) range.table->settleFolders();
    const size_t start = records_.size();
    size_t total = 0;
    for (const Range& range : ranges) {
        if (range.table == this) continue;
        auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s->table == range.table; });
        if (source == sources.end()) {
            EntryTable& table = *range.table;
            const bool mapped = decltype(records_)::allocator_type::mapsApart(table.records_.capacity());
            ConsumedPages pages(table.records_.data(), sizeof(Record), table.records_.size(), mapped);
            auto added = std::make_unique<Source>(Source{&table, {}, {}, {}, std::move(pages)});
            added->extensionIds.reserve(table.extensions_.size());
            for (const std::u16string& extension : table.extensions_) added->extensionIds.push_back(internExtension(extension));
            if (table.metadata_.size() > 1) added->metaSlots.assign(table.metadata_.size(), 0);
            // Its folders join ours: one of the same text is shared, another
            // is taken over with its text (which stays where it is, in the
            // chunks taken over below). Entries are counted once copied.
            added->folders.assign(table.folders_.size(), UINT32_MAX);
            // Room for all of them first, so that the slot each will probe
            // can be asked for ahead (a big table's slots miss the cache).
            reserveFolderSlots(liveFolders_ + table.liveFolders_);
            const size_t mask = folderSlots_.size() - 1;
            constexpr uint32_t kAhead = 16;
            for (uint32_t f = 0; f < table.folders_.size(); ++f) {
                if (f + kAhead < table.folders_.size()) {
                    __builtin_prefetch(&folderSlots_[table.folders_[f + kAhead].hash & mask]);
                }
                const Folder& folder = table.folders_[f];
                if (folder.entries == 0) continue;
                const TextView text = table.folderText(f);
                uint32_t id = text.wide() ? findFolder(nullptr, text.wideData(), text.size(), folder.hash)
                                          : findFolder(text.narrowData(), nullptr, text.size(), folder.hash);
                if (id == UINT32_MAX) {
                    Folder fresh = folder;
                    fresh.entries = 0;
                    id = addFolder(fresh);
                    adoptedFolders.push_back(id);
                }
                added->folders[f] = id;
            }
            sources.push_back(std::move(added));
            source = sources.end() - 1;
        }
        Source& s = **source;
        if (range.begin >= range.end) continue;
        // The sizes and times go into our side table here, on one thread,
        // before the copy: the records are read only once after this.
        if (!s.metaSlots.empty()) {
            for (size_t i = range.begin; i < range.end; ++i) {
                const uint32_t slot = s.table->records_[i].metaSlot;
                if (slot != 0) s.metaSlots[slot] = storeMetadata(s.table->metadata_[slot]);
            }
        }
        s.pages.expect(range.begin, range.end);
        placed.push_back(Placed{&range, &s, start + total});
        total += range.end - range.begin;
    }
    growRecords(start + total);
    records_.resize(start + total);  // uninitialised: filled below

    // Fills positions [from, to) of the table, a source page at a time, so
    // that each page is released as soon as its last record is copied;
    // counts the text bytes they use.
    auto copy = [&](size_t from, size_t to, size_t& textBytes) {
        for (const Placed& p : placed) {
            const size_t first = std::max(from, p.at);
            const size_t last = std::min(to, p.at + (p.range->end - p.range->begin));
            if (first >= last) continue;
            Source& s = *p.source;
            const size_t sourceEnd = p.range->begin + (last - p.at);
            size_t out = first;
            for (size_t in = p.range->begin + (first - p.at); in < sourceEnd;) {
                const size_t stop = std::min(sourceEnd, s.pages.pastPageOf(in));
                for (const Record* r = s.table->records_.data() + in; r != s.table->records_.data() + stop; ++r, ++out) {
                    Record copied = *r;
                    if (firstFrn) copied.frn = *firstFrn + (out - start);
                    copied.extensionId = s.extensionIds[copied.extensionId];
                    if (copied.metaSlot != 0) copied.metaSlot = s.metaSlots[copied.metaSlot];
                    copied.folder = s.folders[copied.folder];
                    textBytes += nameBytes(copied);
                    records_[out] = copied;
                }
                s.pages.copied(in, stop);
                in = stop;
            }
        }
    };
    // Below this many records a second thread costs more than it saves.
    constexpr size_t kRecordsPerThread = 65536;
    const size_t parts = std::clamp<size_t>(std::min<size_t>(threads, total / kRecordsPerThread), 1, 8);
    std::vector<size_t> textBytes(parts, 0);
    platform::runOnThreads(parts, [&](size_t part) {
        copy(start + total * part / parts, start + total * (part + 1) / parts, textBytes[part]);
    });
    for (size_t bytes : textBytes) liveTextBytes_ += bytes;
    for (size_t k = start; k < start + total; ++k) ++folders_[records_[k].folder].entries;
    // A folder taken over whose entries all stayed behind is dropped again.
    for (uint32_t id : adoptedFolders) {
        Folder& f = folders_[id];
        if (f.entries > 0) {
            liveTextBytes_ += folderBytes(f);
            continue;
        }
        eraseFolderSlot(id);
        f = Folder{nullptr, 0, 0, 0};
        freeFolders_.push_back(id);
    }
    lastFolder_ = UINT32_MAX;
    folderEpoch_ = nextFolderEpoch();
    // Later text goes into whichever chunk ends the list.
    for (auto& s : sources) adoptTextOf(std::move(*s->table));
}

void EntryTable::adoptTextOf(EntryTable&& other) {
    for (auto& c : other.chunks_) chunks_.push_back(std::move(c));
    deadTextBytes_ += other.deadTextBytes_;
    other.clear();
}

void EntryTable::maybeCompactText() {
    if (deadTextBytes_ >= kMinDeadBytesToCompact && deadTextBytes_ > liveTextBytes_) compactText();
}

void EntryTable::compactText() {
    std::vector<Chunk> old = std::move(chunks_);
    chunks_.clear();
    if (liveTextBytes_ > 0) {
        chunks_.push_back(newChunk(std::max(liveTextBytes_ + records_.size() + folders_.size(), kChunkBytes)));
    }
    for (Folder& f : folders_) {
        if (f.entries == 0 || (f.units & kUnitMask) == 0) continue;
        uint8_t* p = allocateText(folderBytes(f), (f.units & kWideBit) ? alignof(char16_t) : 1);
        std::memcpy(p, f.text, folderBytes(f));
        f.text = p;
    }
    for (Record& r : records_) {
        const size_t bytes = nameBytes(r);
        uint8_t* p = allocateText(bytes, (r.flags & kWideNameFlag) ? alignof(char16_t) : 1);
        std::memcpy(p, r.name - 2, bytes);
        r.name = p + 2;
    }
    deadTextBytes_ = 0;
}

size_t EntryTable::memoryBytes() const {
    size_t bytes = records_.capacity() * sizeof(Record);
    for (const auto& c : chunks_) bytes += c.capacity;
    for (const auto& e : extensions_) bytes += sizeof(e) + e.capacity() * 2 + 48;
    bytes += metadata_.capacity() * sizeof(EntryMetadata) + freeMetaSlots_.capacity() * 4;
    bytes += platform::heldBytes(folders_.capacity() * sizeof(Folder)) +
             platform::heldBytes(folderSlots_.capacity() * 8) + freeFolders_.capacity() * 4 + folderScratch_.capacity();
    return bytes;
}

}  // namespace sorvanta
