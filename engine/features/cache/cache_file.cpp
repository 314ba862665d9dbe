#include "engine/features/cache/cache_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/features/cache/cache_checksum.h"
#include "engine/features/cache/cache_location.h"
#include "engine/features/cache/read_ahead.h"
#include "engine/core/ignore_case.h"
#include "platform/file_reader.h"
#include "platform/worker_threads.h"

namespace sorvanta {

namespace {

constexpr unsigned char kMagic[4] = {'S', 'R', 'V', 'T'};
constexpr uint32_t kVersion = 4;
constexpr uint32_t kFlagIncludeDirectories = 1;
constexpr uint32_t kFlagAllDrives = 2;
constexpr uint32_t kFlagJournalActive = 4;

constexpr unsigned char kTrailerMagic[8] = {'S', 'R', 'V', 'T', 'S', 'U', 'M', '1'};
constexpr size_t kTrailerBytes = 16;
static_assert(kTrailerBytes == ReadAhead::kTailBytes);

constexpr uint64_t kMaxStringUnits = 0x400000;
constexpr uint64_t kMaxCount = 20000000;

// The smallest and largest records the limits allow. A count bounds the
// size of the rest of the file both ways, so a damaged count reserves no
// more than the file can hold, and a file too short or far too long for its
// counts (a huge sparse file, say) is refused before its records are read.
constexpr uint64_t kMinEntryBytes = 8 + 8 + 8 + 8 + 1 + 1 + 8 * 4;
constexpr uint64_t kMaxEntryBytes = kMinEntryBytes + 2 * (2 * kMaxStringUnits);
constexpr uint64_t kMinFolderBytes = 8 + 8 + 8 + 1;
constexpr uint64_t kMaxFolderBytes = kMinFolderBytes + 2 * kMaxStringUnits;

// The writer hands the file over in blocks of this size: large enough that
// system calls and checksum set-up cost nothing per entry.
constexpr size_t kBlockBytes = size_t{1} << 20;

// Below this many entries the memory of a restored table is left to be
// provided as it is touched: a helper thread would cost more than it saves.
constexpr uint64_t kEntriesWorthProviding = 65536;

constexpr bool kLittleEndianHost = std::endian::native == std::endian::little;

// ---- writing -------------------------------------------------------------

class BlockWriter {
public:
    explicit BlockWriter(platform::AtomicFileWriter& file) : file_(file) { buffer_.reserve(kBlockBytes + 64); }

    void u8(uint8_t v) { buffer_.push_back(static_cast<char>(v)); }
    void u32(uint32_t v) {
        for (int i = 0; i < 4; ++i) buffer_.push_back(static_cast<char>(v >> (8 * i)));
    }
    void u64(uint64_t v) {
        char bytes[8];
        for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(v >> (8 * i));
        buffer_.append(bytes, 8);
    }
    void bytes(const void* data, size_t length) { buffer_.append(static_cast<const char*>(data), length); }

    void text(std::u16string_view s) {
        u64(s.size());
        for (char16_t c : s) {
            buffer_.push_back(static_cast<char>(c & 0xFF));
            buffer_.push_back(static_cast<char>(c >> 8));
        }
        flushIfFull();
    }
    // A stored path, written as one text.
    void text(const PathParts& s) {
        u64(s.size());
        units(s.folder);
        units(s.name);
        flushIfFull();
    }
    // The units of `s` as UTF-16LE, without their count.
    void units(const TextView& s) {
        const size_t start = buffer_.size();
        buffer_.resize(start + 2 * s.size());
        char* out = buffer_.data() + start;
        if (s.wide()) {
            const char16_t* p = s.wideData();
            for (size_t i = 0; i < s.size(); ++i) {
                out[2 * i] = static_cast<char>(p[i] & 0xFF);
                out[2 * i + 1] = static_cast<char>(p[i] >> 8);
            }
        } else {
            const uint8_t* p = s.narrowData();
            for (size_t i = 0; i < s.size(); ++i) {
                out[2 * i] = static_cast<char>(p[i]);
                out[2 * i + 1] = 0;
            }
        }
    }

    void flushIfFull() {
        if (buffer_.size() >= kBlockBytes) flush();
    }
    bool flush() {
        if (buffer_.empty()) return ok_;
        checksum_.update(buffer_.data(), buffer_.size());
        ok_ = ok_ && file_.write(buffer_.data(), buffer_.size());
        buffer_.clear();
        return ok_;
    }
    bool ok() const { return ok_; }
    uint64_t digest() const { return checksum_.digest(); }

private:
    platform::AtomicFileWriter& file_;
    std::string buffer_;
    StreamChecksum checksum_;
    bool ok_ = true;
};

// ---- reading -------------------------------------------------------------

// The parser's view of the file: `ensure(n)` makes n bytes available at
// at() in one piece. They are nearly always inside the block read ahead;
// the bytes of a record that spans two blocks are copied together first.
class BlockReader {
public:
    BlockReader(const ByteSource& source, uint64_t totalBytes, uint64_t checksumLimit)
        : ahead_(source, totalBytes, checksumLimit) {}

    // Makes `n` bytes available at the read position; false when the source
    // ends first. Called a few times per entry: only the check is inline.
    bool ensure(size_t n) { return end_ - pos_ >= n || refill(n); }

    const unsigned char* at() const { return view_ + pos_; }
    void skip(size_t n) { pos_ += n; }
    uint64_t offset() const { return viewOffset_ + pos_; }
    // Valid once drain() has run (see ReadAhead).
    uint64_t loaded() const { return ahead_.loaded(); }
    uint64_t digest() const { return ahead_.digest(); }
    const unsigned char* tail() const { return ahead_.tail(); }

    bool u8(uint8_t& v) {
        if (!ensure(1)) return false;
        v = view_[pos_++];
        return true;
    }
    bool u32(uint32_t& v) {
        if (!ensure(4)) return false;
        std::memcpy(&v, at(), 4);
        if constexpr (!kLittleEndianHost) v = __builtin_bswap32(v);
        pos_ += 4;
        return true;
    }
    bool u64(uint64_t& v) {
        if (!ensure(8)) return false;
        std::memcpy(&v, at(), 8);
        if constexpr (!kLittleEndianHost) v = __builtin_bswap64(v);
        pos_ += 8;
        return true;
    }
    bool i64(int64_t& v) {
        uint64_t u = 0;
        if (!u64(u)) return false;
        v = static_cast<int64_t>(u);
        return true;
    }
    // A string within the limits, into `out` (whose capacity is reused).
    bool text(std::u16string& out) {
        uint64_t units = 0;
        if (!u64(units) || units > kMaxStringUnits) return false;
        const size_t bytes = static_cast<size_t>(units) * 2;
        if (!ensure(bytes)) return false;
        out.resize(static_cast<size_t>(units));
        std::memcpy(out.data(), at(), bytes);
        if constexpr (!kLittleEndianHost) {
            for (auto& c : out) c = static_cast<char16_t>((c >> 8) | (c << 8));
        }
        pos_ += bytes;
        return true;
    }
    // Reads whatever is left; returns its length.
    uint64_t drain() {
        uint64_t rest = (end_ - pos_) + (block_.size() - blockUsed_);
        pos_ = end_;
        blockUsed_ = block_.size();
        while (!ended_) rest += takeBlock().size();
        return rest;
    }

private:
    // ensure() once the view holds too little.
    [[gnu::noinline]] bool refill(size_t n) {
        const size_t left = end_ - pos_;
        const uint64_t offset = viewOffset_ + pos_;
        if (left == 0 && block_.size() - blockUsed_ >= n) {  // back into the block
            viewBlock(blockUsed_);
            return true;
        }
        // The bytes left in the view, then the block's bytes after them,
        // copied together.
        if (viewJoined_) {
            std::memmove(joined_.data(), joined_.data() + pos_, left);
            if (joined_.size() < n) joined_.resize(n);
        } else {
            if (joined_.size() < n) joined_.resize(std::max<size_t>(n, 4096));
            if (left > 0) std::memcpy(joined_.data(), view_ + pos_, left);
        }
        size_t have = left;
        while (have < n) {
            if (blockUsed_ == block_.size()) {
                if (ended_ || takeBlock().empty()) break;
                if (have == 0 && block_.size() >= n) {
                    viewBlock(0);
                    return true;
                }
            }
            const size_t take = std::min(n - have, block_.size() - blockUsed_);
            std::memcpy(joined_.data() + have, block_.data() + blockUsed_, take);
            have += take;
            blockUsed_ += take;
        }
        view_ = joined_.data();
        viewJoined_ = true;
        pos_ = 0;
        end_ = have;
        viewOffset_ = offset;
        return have >= n;
    }

    // Views the current block from `from` on.
    void viewBlock(size_t from) {
        view_ = block_.data();
        viewJoined_ = false;
        pos_ = from;
        end_ = block_.size();
        viewOffset_ = blockOffset_;
        blockUsed_ = block_.size();
    }

    // Replaces the current block by the next; empty at the end.
    std::span<const unsigned char> takeBlock() {
        blockOffset_ += block_.size();
        block_ = ahead_.nextBlock();
        blockUsed_ = 0;
        if (block_.empty()) ended_ = true;
        return block_;
    }

    ReadAhead ahead_;
    // What at() reads from: a block, or joined_.
    const unsigned char* view_ = nullptr;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool viewJoined_ = false;
    uint64_t viewOffset_ = 0;  // file offset of view_[0]
    std::span<const unsigned char> block_;  // the block read ahead that the parser is in
    size_t blockUsed_ = 0;                  // its bytes already in the view
    uint64_t blockOffset_ = 0;              // file offset of block_[0]
    bool ended_ = false;
    std::vector<unsigned char> joined_;  // a record that spans blocks
};

uint64_t load64(const unsigned char* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (!kLittleEndianHost) v = __builtin_bswap64(v);
    return v;
}

// Extension ids of the table being filled, remembered by the extension's
// stored bytes: a few thousand distinct extensions among a million entries,
// nearly all of at most 8 units, so nearly every lookup is one multiply and
// two comparisons of the bytes as 64-bit words (no call, no allocation).
class ExtensionIds {
public:
    explicit ExtensionIds(EntryTable& table) : table_(table) {}

    // `bytes` holds `units` UTF-16LE units and may be read 16 bytes far
    // whatever `units` is (in a record, the fields after the extension).
    uint32_t of(const unsigned char* bytes, size_t units) {
        if (units == 0) return 0;
        const size_t length = 2 * units;
        if (length > 16) return table_.extensionIdOf(decode(bytes, units));
        // The bytes as two words, zero past the end of the extension.
        const uint64_t low = load64(bytes) & maskOf(length);
        const uint64_t high = length > 8 ? load64(bytes + 8) & maskOf(length - 8) : 0;
        Slot& slot = slots_[((low ^ std::rotl(high, 29) ^ length) * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits)];
        if (slot.low == low && slot.high == high && slot.length == length) return slot.id;
        slot = {low, high, length, table_.extensionIdOf(decode(bytes, units))};
        return slot.id;
    }

private:
    static constexpr int kSlotBits = 10;
    struct Slot {
        uint64_t low = 0, high = 0;
        size_t length = 0;  // 0: empty
        uint32_t id = 0;
    };

    // The first `length` (1 to 8) bytes of a little-endian word.
    static uint64_t maskOf(size_t length) { return length >= 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * length)) - 1; }
    static std::u16string decode(const unsigned char* bytes, size_t units) {
        std::u16string text(units, u'\0');
        for (size_t i = 0; i < units; ++i) text[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
        return text;
    }

    EntryTable& table_;
    std::vector<Slot> slots_ = std::vector<Slot>(size_t{1} << kSlotBits);
};

bool countWithinLimits(uint64_t count) { return (count >> 32) == 0 && count <= kMaxCount; }

// Whether `rest` bytes can be `count` records of `minRecord` to `maxRecord`
// bytes followed by `minAfter` to `maxAfter` more. `count` is within the
// limits, so no product overflows.
bool restCanHold(uint64_t rest, uint64_t count, uint64_t minRecord, uint64_t maxRecord, uint64_t minAfter,
                 uint64_t maxAfter) {
    return rest >= count * minRecord + minAfter && rest <= count * maxRecord + maxAfter;
}

}  // namespace

bool writeCacheContents(const IndexStore& store, const CacheRecord& record, platform::AtomicFileWriter& writer) {
    try {
        if (!writer.open(cachePath(record.driveLetter, record.includeDirectories, record.allDrives))) return false;
        BlockWriter out(writer);
        out.bytes(kMagic, 4);
        out.u32(kVersion);
        uint32_t flags = 0;
        if (record.includeDirectories) flags |= kFlagIncludeDirectories;
        if (record.allDrives) flags |= kFlagAllDrives;
        out.u32(flags);
        out.text(std::u16string_view(record.driveLetter));
        out.u64(store.rootFrn);
        out.text(std::u16string_view(store.rootPath));
        out.u64(record.journalId);
        out.u64(static_cast<uint64_t>(record.nextUsn));

        const EntryTable& entries = store.entries;
        out.u64(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            out.u64(entries.frn(i));
            out.u64(entries.parentFrn(i));
            out.text(entries.path(i));
            out.text(entries.extension(i));
            out.u8(entries.isDirectory(i) ? 1 : 0);
            out.u8(entries.category(i));
            const EntryMetadata m = entries.metadata(i);
            out.u64(m.size);
            out.u64(static_cast<uint64_t>(m.createdUnix));
            out.u64(static_cast<uint64_t>(m.modifiedUnix));
            out.u64(static_cast<uint64_t>(m.changedUnix));
            if (!out.ok()) break;
        }

        out.u64(store.directories.size());
        for (const auto& [frn, node] : store.directories) {
            out.u64(frn);
            out.u64(node.parentFrn);
            out.text(std::u16string_view(node.name));
            out.u8(node.isDirectory ? 1 : 0);
            if (!out.ok()) break;
        }
        if (!out.flush()) return false;

        unsigned char trailer[kTrailerBytes];
        std::memcpy(trailer, kTrailerMagic, 8);
        const uint64_t digest = out.digest();
        for (int i = 0; i < 8; ++i) trailer[8 + i] = static_cast<unsigned char>(digest >> (8 * i));
        return writer.write(trailer, sizeof trailer);
    } catch (...) {
        writer.abandon();
        return false;
    }
}

bool writeCacheFile(const IndexStore& store, const CacheRecord& record) {
    try {
        platform::AtomicFileWriter writer;
        return writeCacheContents(store, record, writer) && writer.commit();
    } catch (...) {
        return false;
    }
}

std::optional<IndexSnapshot> parseCacheFile(const ByteSource& read, uint64_t totalBytes,
                                            std::u16string_view letter, bool includeDirectories, bool allDrives) {
    try {
        const uint64_t checksumLimit = totalBytes >= kTrailerBytes ? totalBytes - kTrailerBytes : 0;
        BlockReader in(read, totalBytes, checksumLimit);
        const auto bytesLeft = [&] { return totalBytes > in.offset() ? totalBytes - in.offset() : 0; };
        IndexSnapshot snapshot;
        DriveScan& scan = snapshot.scan;

        uint32_t version = 0, flags = 0;
        uint64_t rootFrn = 0, journalId = 0;
        int64_t nextUsn = 0;
        if (!in.ensure(4)) return std::nullopt;
        const bool magicOk = std::memcmp(in.at(), kMagic, 4) == 0;
        in.skip(4);
        if (!in.u32(version) || !in.u32(flags) || !in.text(snapshot.driveLetter) || !in.u64(rootFrn) ||
            !in.text(scan.rootPath) || !in.u64(journalId) || !in.i64(nextUsn)) {
            return std::nullopt;
        }
        if (!magicOk || version != kVersion) return std::nullopt;
        if (((flags & kFlagIncludeDirectories) != 0) != includeDirectories) return std::nullopt;
        if (((flags & kFlagAllDrives) != 0) != allDrives) return std::nullopt;
        if (!equalsIgnoreCase(snapshot.driveLetter, letter)) return std::nullopt;
        scan.rootFrn = rootFrn;
        scan.journalId = journalId;
        scan.nextUsn = nextUsn;
        scan.journalActive = (flags & kFlagJournalActive) != 0;
        snapshot.includeDirectories = includeDirectories;
        snapshot.allDrives = allDrives;

        uint64_t entryCount = 0;
        if (!in.u64(entryCount) || !countWithinLimits(entryCount)) return std::nullopt;
        // After the entries: the folder count, the folders, perhaps a trailer.
        if (!restCanHold(bytesLeft(), entryCount, kMinEntryBytes, kMaxEntryBytes, 8,
                         8 + kMaxCount * kMaxFolderBytes + kTrailerBytes)) {
            return std::nullopt;
        }
        // The path text is at most what the file holds beyond the records'
        // fixed fields: the table is sized for that and for the records once
        // (what is left over handed back at the end), so nothing grows or is
        // copied. A first restore writes well over a hundred megabytes of
        // fresh memory, whose first touch is slow on a virtual machine (the
        // host may have to supply it again, bench/restore_ready_bench.cpp), so
        // a helper provides it ahead of the parser while the parser works.
        const uint64_t unitsBound = (bytesLeft() - 8 - entryCount * kMinEntryBytes) / 2;
        scan.entries.reserveForFill(static_cast<size_t>(entryCount), static_cast<size_t>(2 * unitsBound + entryCount));
        EntryTable::FillProgress progress;
        platform::WorkerThreads provider;
        if (entryCount >= kEntriesWorthProviding) {
            provider.start(1, [&](size_t) { scan.entries.provideReserved(progress); });
        }
        // Should the parse fail, the provider still stops before the table goes.
        struct EndProvider {
            EntryTable::FillProgress& progress;
            platform::WorkerThreads& provider;
            ~EndProvider() {
                progress.done.store(true, std::memory_order_relaxed);
                provider.join();
            }
        } endProvider{progress, provider};
        ExtensionIds extensionIds(scan.entries);
        for (uint64_t i = 0; i < entryCount; ++i) {
            // One record is parsed in place: everything it needs is made
            // available at once, then read without further checks.
            if (!in.ensure(24)) return std::nullopt;
            const uint64_t pathUnits = load64(in.at() + 16);
            if (pathUnits > kMaxStringUnits) return std::nullopt;
            const size_t extensionAt = 24 + 2 * static_cast<size_t>(pathUnits);
            if (!in.ensure(extensionAt + 8)) return std::nullopt;
            const uint64_t extensionUnits = load64(in.at() + extensionAt);
            if (extensionUnits > kMaxStringUnits) return std::nullopt;
            const size_t tailAt = extensionAt + 8 + 2 * static_cast<size_t>(extensionUnits);
            const size_t recordBytes = tailAt + 2 + 32;
            if (!in.ensure(recordBytes)) return std::nullopt;
            const unsigned char* p = in.at();
            EntryMetadata m;
            m.size = load64(p + tailAt + 2);
            m.createdUnix = static_cast<int64_t>(load64(p + tailAt + 10));
            m.modifiedUnix = static_cast<int64_t>(load64(p + tailAt + 18));
            m.changedUnix = static_cast<int64_t>(load64(p + tailAt + 26));
            scan.entries.appendUtf16Le(load64(p), load64(p + 8), p + 24, static_cast<size_t>(pathUnits),
                                       extensionIds.of(p + extensionAt + 8, static_cast<size_t>(extensionUnits)),
                                       p[tailAt] != 0, p[tailAt + 1], m);
            in.skip(recordBytes);
            if ((i & 4095) == 4095) progress.textBytes.store(scan.entries.filledTextBytes(), std::memory_order_relaxed);
        }
        progress.done.store(true, std::memory_order_relaxed);
        if (std::exception_ptr failed = provider.join()) std::rethrow_exception(failed);
        scan.entries.trimText();

        uint64_t folderCount = 0;
        if (!in.u64(folderCount) || !countWithinLimits(folderCount)) return std::nullopt;
        if (!restCanHold(bytesLeft(), folderCount, kMinFolderBytes, kMaxFolderBytes, 0, kTrailerBytes)) {
            return std::nullopt;
        }
        scan.directories.reserve(static_cast<size_t>(folderCount));
        for (uint64_t i = 0; i < folderCount; ++i) {
            uint64_t frn = 0;
            DirectoryNode node;
            uint8_t isDirectory = 0;
            if (!in.u64(frn) || !in.u64(node.parentFrn) || !in.text(node.name) || !in.u8(isDirectory)) {
                return std::nullopt;
            }
            node.isDirectory = isDirectory != 0;
            scan.directories.emplace(frn, std::move(node));  // a repeated frn keeps its first record
        }

        // The file ends here (as any writer of the format leaves it), or with
        // a trailer right here whose checksum covers every byte before it.
        // A file that ends with a trailer anywhere else is damaged. Anything
        // else after the folders is refused without reading it.
        const uint64_t end = in.offset();
        if (bytesLeft() != 0 && bytesLeft() != kTrailerBytes) return std::nullopt;
        const uint64_t rest = in.drain();
        const bool endsWithTrailer =
            in.loaded() >= kTrailerBytes && std::memcmp(in.tail(), kTrailerMagic, 8) == 0;
        if (!endsWithTrailer) {
            if (rest != 0) return std::nullopt;
            return snapshot;
        }
        if (rest != kTrailerBytes || end != checksumLimit || in.loaded() != totalBytes) return std::nullopt;
        uint64_t stored = 0;
        for (int i = 7; i >= 0; --i) stored = (stored << 8) | in.tail()[8 + i];
        if (stored != in.digest()) return std::nullopt;
        return snapshot;
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<IndexSnapshot> parseCacheBytes(const unsigned char* data, size_t size, std::u16string_view letter,
                                             bool includeDirectories, bool allDrives) {
    size_t offset = 0;
    const ByteSource source = [&](unsigned char* buffer, size_t capacity) {
        const size_t n = std::min(capacity, size - offset);
        if (n > 0) std::memcpy(buffer, data + offset, n);
        offset += n;
        return n;
    };
    return parseCacheFile(source, size, letter, includeDirectories, allDrives);
}

std::optional<IndexSnapshot> readCacheFile(std::u16string_view letter, bool includeDirectories, bool allDrives) {
    try {
        // Only a regular file is read (a FIFO, device or folder at the path
        // is refused at once, as a damaged file is); a symbolic link to one
        // is followed.
        platform::ReadableFile file;
        if (!file.open(cachePath(letter, includeDirectories, allDrives))) return std::nullopt;
        const long long size = file.size();
        if (size < 0) return std::nullopt;
        // No further than the size the parser checks the counts against,
        // should the file grow meanwhile. Each read goes straight into the
        // parser's buffer.
        uint64_t consumed = 0;
        const ByteSource source = [&](unsigned char* buffer, size_t capacity) -> size_t {
            const uint64_t wanted = std::min<uint64_t>(capacity, static_cast<uint64_t>(size) - consumed);
            const long long got = wanted == 0 ? 0 : file.read(buffer, static_cast<size_t>(wanted));
            if (got <= 0) return 0;
            consumed += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        };
        return parseCacheFile(source, static_cast<uint64_t>(size), letter, includeDirectories, allDrives);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace sorvanta
