#include "engine/core/entry_table.h"

#include <algorithm>
#include <bit>
#include <cstring>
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

}  // namespace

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

EntryTable::EntryTable() {
    extensions_.emplace_back();
    extensionIds_.emplace(std::u16string(), 0);
    metadata_.emplace_back();
}

EntryTable::~EntryTable() = default;
EntryTable::EntryTable(EntryTable&&) noexcept = default;
EntryTable& EntryTable::operator=(EntryTable&&) noexcept = default;

void EntryTable::reserve(size_t entries, size_t textUnits) {
    reserveRecords(entries);
    if (textUnits > 0 && chunks_.empty()) {
        // One chunk sized for the expected text avoids a megabyte of slack per
        // chunk when the whole table is built at once.
        chunks_.push_back(newChunk(std::max(textUnits, kChunkBytes)));
    }
}

void EntryTable::reserveForFill(size_t entries, size_t textBytes) {
    reserveRecords(entries);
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

void EntryTable::provideReserved(size_t textBytes) const {
    if (decltype(records_)::allocator_type::mapsApart(records_.capacity())) {
        platform::provideLargePages(const_cast<Record*>(records_.data()), records_.capacity() * sizeof(Record));
    }
    if (chunks_.size() == 1 && chunks_.front().large) {
        platform::provideLargePages(chunks_.front().data, std::min(textBytes, chunks_.front().capacity));
    }
}

void EntryTable::trimText() {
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
    e.isDirectory = r.isDirectory != 0;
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

void EntryTable::storeText(Record& r, std::u16string_view path) {
    const auto units = static_cast<uint32_t>(std::min<size_t>(path.size(), kUnitMask));
    path = path.substr(0, units);
    if (fitsNarrow(path)) {
        uint8_t* p = units ? allocateText(units, 1) : nullptr;
        for (size_t i = 0; i < units; ++i) p[i] = static_cast<uint8_t>(path[i]);
        r.text = p;
        r.units = units;
        liveTextBytes_ += units;
    } else {
        uint8_t* p = allocateText(units * sizeof(char16_t), alignof(char16_t));
        std::memcpy(p, path.data(), units * sizeof(char16_t));
        r.text = p;
        r.units = units | kWideBit;
        liveTextBytes_ += units * sizeof(char16_t);
    }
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
    const size_t bytes = (r.units & kUnitMask) * ((r.units & kWideBit) ? 2 : 1);
    liveTextBytes_ -= bytes;
    deadTextBytes_ += bytes;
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
    storeText(r, path);
    r.extensionId = extensionId;
    r.metaSlot = storeMetadata(metadata);
    r.isDirectory = isDirectory ? 1 : 0;
    r.category = category;
    pushRecord(r);
}

void EntryTable::appendNarrow(uint64_t frn, uint64_t parentFrn, std::string_view narrowPath, uint32_t extensionId,
                              bool isDirectory, uint8_t category) {
    Record r{};
    r.frn = frn;
    r.parentFrn = parentFrn;
    const auto units = static_cast<uint32_t>(std::min<size_t>(narrowPath.size(), kUnitMask));
    uint8_t* p = units ? allocateText(units, 1) : nullptr;
    if (units) std::memcpy(p, narrowPath.data(), units);
    r.text = p;
    r.units = units;
    liveTextBytes_ += units;
    r.extensionId = extensionId;
    r.isDirectory = isDirectory ? 1 : 0;
    r.category = category;
    pushRecord(r);
}

void EntryTable::appendUtf16Le(uint64_t frn, uint64_t parentFrn, const unsigned char* pathBytes, size_t units,
                               uint32_t extensionId, bool isDirectory, uint8_t category,
                               const EntryMetadata& metadata) {
    Record r{};
    r.frn = frn;
    r.parentFrn = parentFrn;
    const auto count = static_cast<uint32_t>(std::min<size_t>(units, kUnitMask));
    if (fitsNarrowUtf16Le(pathBytes, count)) {
        uint8_t* p = count ? allocateText(count, 1) : nullptr;
        narrowUtf16Le(pathBytes, count, p);
        r.units = count;
        liveTextBytes_ += count;
        r.text = p;
    } else {
        uint8_t* p = allocateText(size_t{count} * 2, alignof(char16_t));
        for (size_t i = 0; i < count; ++i) {
            const char16_t unit = static_cast<char16_t>(pathBytes[2 * i] | (pathBytes[2 * i + 1] << 8));
            std::memcpy(p + 2 * i, &unit, 2);
        }
        r.units = count | kWideBit;
        liveTextBytes_ += size_t{count} * 2;
        r.text = p;
    }
    r.extensionId = extensionId;
    // Bulk paths: no metadata, room reserved ahead; no calls for either.
    r.metaSlot = metadata.isZero() ? 0 : storeMetadata(metadata);
    r.isDirectory = isDirectory ? 1 : 0;
    r.category = category;
    if (records_.size() < records_.capacity()) {
        records_.push_back(r);
    } else {
        pushRecord(r);
    }
}

void EntryTable::assign(size_t i, const FileEntry& e) {
    Record& r = records_[i];
    release(r);
    r.frn = e.frn;
    r.parentFrn = e.parentFrn;
    storeText(r, e.path);
    r.extensionId = internExtension(e.extension);
    r.metaSlot = storeMetadata(e.metadata());
    r.isDirectory = e.isDirectory ? 1 : 0;
    r.category = e.category;
    maybeCompactText();
}

void EntryTable::setPath(size_t i, std::u16string_view path) {
    Record& r = records_[i];
    const uint32_t slot = r.metaSlot;
    r.metaSlot = 0;  // release() would free the slot; the entry keeps it
    release(r);
    r.metaSlot = slot;
    storeText(r, path);
    maybeCompactText();
}

void EntryTable::removeBySwap(size_t i) {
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
        ConsumedPages pages;
    };
    struct Placed {
        const Range* range;
        Source* source;
        size_t at;
    };
    std::vector<std::unique_ptr<Source>> sources;
    std::vector<Placed> placed;
    const size_t start = records_.size();
    size_t total = 0;
    for (const Range& range : ranges) {
        if (range.table == this) continue;
        auto source = std::find_if(sources.begin(), sources.end(), [&](const auto& s) { return s->table == range.table; });
        if (source == sources.end()) {
            EntryTable& table = *range.table;
            const bool mapped = decltype(records_)::allocator_type::mapsApart(table.records_.capacity());
            ConsumedPages pages(table.records_.data(), sizeof(Record), table.records_.size(), mapped);
            auto added = std::make_unique<Source>(Source{&table, {}, {}, std::move(pages)});
            added->extensionIds.reserve(table.extensions_.size());
            for (const std::u16string& extension : table.extensions_) added->extensionIds.push_back(internExtension(extension));
            if (table.metadata_.size() > 1) added->metaSlots.assign(table.metadata_.size(), 0);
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
                    textBytes += (copied.units & kUnitMask) * ((copied.units & kWideBit) ? 2 : 1);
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
        chunks_.push_back(newChunk(std::max(liveTextBytes_ + records_.size(), kChunkBytes)));
    }
    for (Record& r : records_) {
        const size_t units = r.units & kUnitMask;
        if (r.units & kWideBit) {
            uint8_t* p = allocateText(units * 2, alignof(char16_t));
            std::memcpy(p, r.text, units * 2);
            r.text = p;
        } else if (units > 0) {
            uint8_t* p = allocateText(units, 1);
            std::memcpy(p, r.text, units);
            r.text = p;
        }
    }
    deadTextBytes_ = 0;
}

size_t EntryTable::memoryBytes() const {
    size_t bytes = records_.capacity() * sizeof(Record);
    for (const auto& c : chunks_) bytes += c.capacity;
    for (const auto& e : extensions_) bytes += sizeof(e) + e.capacity() * 2 + 48;
    bytes += metadata_.capacity() * sizeof(EntryMetadata) + freeMetaSlots_.capacity() * 4;
    return bytes;
}

}  // namespace sorvanta
