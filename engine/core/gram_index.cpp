#include "engine/core/gram_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/core/entry_table.h"
#include "engine/core/ignore_case.h"
#include "engine/core/path_names.h"
#include "platform/memory_hints.h"

namespace sorvanta {

namespace {

// Up to 2^18 buckets: a few times the distinct trigrams of a large real
// index, so that a rare trigram rarely shares its bucket with a common one
// (the directory then costs a megabyte). A smaller table has fewer distinct
// trigrams and takes fewer, down to 2^14, so that building it stays cheap.
constexpr unsigned kMostBucketBits = 18;
constexpr unsigned kFewestBucketBits = 14;
constexpr size_t kMostTrigrams = 32;
// Below this many entries a walk of the whole table is as quick as a look-up
// and the table is not indexed; the same number of entries walked
// unfiltered is always allowed before a rebuild, so that a table growing by
// small batches is not rebuilt at each.
constexpr size_t kLeastIndexed = 8192;

unsigned bucketBitsFor(size_t entries) {
    const unsigned bits = static_cast<unsigned>(std::bit_width(entries));
    return std::clamp(bits, kFewestBucketBits, kMostBucketBits);
}

uint32_t bucketOf(char16_t a, char16_t b, char16_t c, unsigned bits) {
    const uint64_t key = (uint64_t{a} << 32) | (uint64_t{b} << 16) | c;
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// Calls visit(bucket) for every trigram of `text` (already folded).
template <typename Visit>
void forEachBucket(std::u16string_view text, unsigned bits, Visit&& visit) {
    for (size_t i = 0; i + 3 <= text.size(); ++i) visit(bucketOf(text[i], text[i + 1], text[i + 2], bits));
}

std::vector<uint32_t> distinctBuckets(std::u16string_view text, unsigned bits) {
    std::vector<uint32_t> buckets;
    forEachBucket(text, bits, [&](uint32_t b) { buckets.push_back(b); });
    std::sort(buckets.begin(), buckets.end());
    buckets.erase(std::unique(buckets.begin(), buckets.end()), buckets.end());
    return buckets;
}

// Ascending `a` and `b` to the values in both, into `a`.
void intersectInto(std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::vector<uint32_t> out;
    out.reserve(std::min(a.size(), b.size()));
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(out));
    a.swap(out);
}

}  // namespace

void GramIndex::clear() { *this = GramIndex(); }

// Postings grown in block order, one list per bucket; `last` is the block a
// bucket last took plus one, so a trigram seen again in the same block
// costs one compare. A list is a chain of pieces in one shared store, each
// twice the size of the one before up to a limit: no allocation per bucket,
// and only a few pieces for the longest lists. The store and the buckets
// are megabytes, in large pages (platform/memory_hints.h).
class GramIndex::Build::Lists {
public:
    Lists(uint32_t buckets, size_t entries) : buckets_(buckets) {
        // Room for about what a table of real paths takes: room never
        // touched costs nothing, while growing copies the whole store.
        store_.reserve(std::max<size_t>(entries * 24, size_t{1} << 16));
    }

    void take(uint32_t bucket, uint32_t blockPlusOne) {
        Bucket& b = buckets_[bucket];
        if (b.last == blockPlusOne) return;
        uint32_t value = blockPlusOne - b.last;
        b.last = blockPlusOne;
        while (value >= 0x80) {
            put(b, static_cast<uint8_t>(value | 0x80));
            value >>= 7;
        }
        put(b, static_cast<uint8_t>(value));
    }

    Postings finish() {
        Postings out;
        const uint32_t buckets = static_cast<uint32_t>(buckets_.size());
        size_t total = 0;
        for (const Bucket& b : buckets_) total += b.length;
        out.offsets.assign(buckets + 1, 0);
        out.bytes.resize(total);
        size_t at = 0;
        for (uint32_t k = 0; k < buckets; ++k) {
            out.offsets[k] = static_cast<uint32_t>(at);
            const Bucket& b = buckets_[k];
            size_t left = b.length;
            uint32_t capacity = 0;
            for (uint32_t piece = b.head; left > 0; piece = nextOf(piece)) {
                capacity = nextPieceBytes(capacity);
                const size_t n = std::min<size_t>(left, capacity);
                std::memcpy(out.bytes.data() + at, store_.data() + piece + sizeof(uint32_t), n);
                at += n;
                left -= n;
            }
        }
        out.offsets[buckets] = static_cast<uint32_t>(at);
        return out;
    }

private:
    // A piece: the offset of the next piece in the store, then its bytes.
    static constexpr uint32_t kFirstPieceBytes = 12;
    static constexpr uint32_t kLargestPieceBytes = 4096;

    // The room of the piece after one of `capacity` bytes (0: the first).
    static uint32_t nextPieceBytes(uint32_t capacity) {
        return capacity == 0 ? kFirstPieceBytes : std::min(2 * capacity, kLargestPieceBytes);
    }

    struct Bucket {
        uint32_t head = 0;          // offset of the first piece in the store
        uint32_t tail = 0;          // of the last one
        uint32_t tailCapacity = 0;  // bytes the last piece has room for (0: none yet)
        uint32_t tailBytes = 0;     // bytes it holds
        uint32_t length = 0;        // bytes in all
        uint32_t last = 0;
    };

    uint32_t nextOf(uint32_t piece) const {
        uint32_t next;
        std::memcpy(&next, store_.data() + piece, sizeof next);
        return next;
    }

    void put(Bucket& b, uint8_t byte) {
        if (b.tailBytes == b.tailCapacity) {
            const uint32_t bytes = nextPieceBytes(b.tailCapacity);
            const size_t at = store_.size();
            if (at + sizeof(uint32_t) + bytes > UINT32_MAX) throw std::bad_alloc();
            store_.resize(at + sizeof(uint32_t) + bytes);
            const auto piece = static_cast<uint32_t>(at);
            std::memset(store_.data() + at, 0, sizeof(uint32_t));  // no next piece yet
            if (b.length == 0) {
                b.head = piece;
            } else {
                std::memcpy(store_.data() + b.tail, &piece, sizeof piece);
            }
            b.tail = piece;
            b.tailCapacity = bytes;
            b.tailBytes = 0;
        }
        store_[b.tail + sizeof(uint32_t) + b.tailBytes] = byte;
        ++b.tailBytes;
        ++b.length;
    }

    std::vector<Bucket, platform::LargePageAllocator<Bucket>> buckets_;
    std::vector<uint8_t, platform::UninitialisedAllocator<uint8_t, platform::LargePageAllocator>> store_;
};

GramIndex::Build::Build(size_t entries)
    : paths_(std::make_unique<Lists>(uint32_t{1} << bucketBitsFor(entries), entries)),
      names_(std::make_unique<Lists>(uint32_t{1} << bucketBitsFor(entries), entries)),
      end_(entries),
      bits_(bucketBitsFor(entries)) {}

GramIndex::Build::~Build() = default;
GramIndex::Build::Build(Build&&) noexcept = default;
GramIndex::Build& GramIndex::Build::operator=(Build&&) noexcept = default;

bool GramIndex::Build::step(const EntryTable& entries, size_t most) {
    const char16_t* upper = platform::upperCaseTable();
    end_ = std::min(end_, entries.size());
    const size_t stop = std::min(end_, next_ + most);
    const unsigned bits = bits_;
    Lists& paths = *paths_;
    Lists& names = *names_;
    for (size_t i = next_; i < stop; ++i) {
        const uint32_t blockPlusOne = static_cast<uint32_t>(i >> kBlockShift) + 1;
        const TextView path = composer_.compose(entries, i);
        const size_t units = path.size();
        if (units < 3) continue;
        if (!path.wide()) {
            const uint8_t* p = path.narrowData();
            // Entries of one folder follow one another: the trigrams of the
            // folder part a path shares with the one before it in the same
            // block are taken already (unless that one was read in an
            // earlier piece: it may have changed since).
            size_t from = 0;
            if ((i & (kBlockSize - 1)) != 0 && i > next_ && entries.folderId(i - 1) == entries.folderId(i)) {
                const size_t common = entries.path(i).folder.size();
                from = common >= 2 ? common - 2 : 0;
            }
            const size_t nameStart = nameStartOf(p, units);
            for (size_t k = std::min(from, nameStart); k + 3 <= units; ++k) {
                const uint32_t bucket = bucketOf(upper[p[k]], upper[p[k + 1]], upper[p[k + 2]], bits);
                if (k >= from) paths.take(bucket, blockPlusOne);
                if (k >= nameStart) names.take(bucket, blockPlusOne);
            }
        } else {
            const char16_t* p = path.wideData();
            const size_t nameStart = nameStartOf(p, units);
            for (size_t k = 0; k + 3 <= units; ++k) {
                const uint32_t bucket = bucketOf(upper[p[k]], upper[p[k + 1]], upper[p[k + 2]], bits);
                paths.take(bucket, blockPlusOne);
                if (k >= nameStart) names.take(bucket, blockPlusOne);
            }
        }
    }
    next_ = stop;
    return next_ < end_;
}

void GramIndex::beginRecording(uint64_t build) {
    recordingFor_ = build;
    recordedChanged_.clear();
    recordedMovedFrom_ = SIZE_MAX;
}

void GramIndex::adopt(Build&& build) {
    GramIndex fresh;
    fresh.paths_ = build.paths_->finish();
    fresh.names_ = build.names_->finish();
    fresh.bucketBits_ = build.bits_;
    fresh.indexedEntries_ = std::min(build.next_, recordedMovedFrom_);
    fresh.changed_.assign(((fresh.indexedEntries_ >> kBlockShift) + 64) / 64, 0);
    for (size_t word = 0; word < recordedChanged_.size(); ++word) {
        for (uint64_t bits = recordedChanged_[word]; bits != 0; bits &= bits - 1) {
            fresh.changed((word * 64 + static_cast<size_t>(__builtin_ctzll(bits))) << kBlockShift);
        }
    }
    *this = std::move(fresh);
}

bool GramIndex::markBlock(std::vector<uint64_t>& bits, size_t position) {
    const size_t block = position >> kBlockShift;
    if (block / 64 >= bits.size()) bits.resize(block / 64 + 1, 0);
    uint64_t& word = bits[block / 64];
    const uint64_t bit = uint64_t{1} << (block % 64);
    if (word & bit) return false;
    word |= bit;
    return true;
}

void GramIndex::changed(size_t position) {
    if (recordingFor_ != 0) markBlock(recordedChanged_, position);
    if (position < indexedEntries_ && markBlock(changed_, position)) ++changedBlocks_;
}

void GramIndex::movedFrom(size_t position) {
    if (recordingFor_ != 0) recordedMovedFrom_ = std::min(recordedMovedFrom_, position);
    indexedEntries_ = std::min(indexedEntries_, position);
}

bool GramIndex::stale(size_t entries) const {
    if (recordingFor_ != 0) return false;
    if (paths_.offsets.empty()) return entries >= kLeastIndexed;
    const size_t walked = changedBlocks_ * kBlockSize + (entries > indexedEntries_ ? entries - indexedEntries_ : 0);
    return walked > std::max(entries / 8, kLeastIndexed);
}

std::vector<uint32_t> GramIndex::Postings::blocks(uint32_t bucket) const {
    std::vector<uint32_t> out;
    const uint8_t* p = bytes.data() + offsets[bucket];
    const uint8_t* end = bytes.data() + offsets[bucket + 1];
    uint32_t blockPlusOne = 0;
    while (p < end) {
        uint32_t delta = 0;
        for (unsigned shift = 0;; shift += 7) {
            const uint8_t byte = *p++;
            delta |= uint32_t{byte & 0x7Fu} << shift;
            if (!(byte & 0x80)) break;
        }
        blockPlusOne += delta;
        out.push_back(blockPlusOne - 1);
    }
    return out;
}

bool GramIndex::candidateBlocks(const GramQuery& query, size_t entries, std::vector<uint32_t>& blocks) const {
    blocks.clear();
    if (paths_.offsets.empty() || indexedEntries_ == 0) return false;

    // Every trigram of every literal, with the postings it is looked up in:
    // the rarest first, so the running intersection is small from the start.
    std::vector<std::pair<const Postings*, uint32_t>> required;
    for (const auto& [postings, literals] : {std::pair{&paths_, &query.literals}, std::pair{&names_, &query.nameLiterals}}) {
        for (const std::u16string& literal : *literals) {
            forEachBucket(literal, bucketBits_, [&, postings = postings](uint32_t b) { required.emplace_back(postings, b); });
        }
    }
    std::sort(required.begin(), required.end());
    required.erase(std::unique(required.begin(), required.end()), required.end());
    std::sort(required.begin(), required.end(),
              [](const auto& a, const auto& b) { return a.first->length(a.second) < b.first->length(b.second); });
    // The rarest few narrow the blocks down as far as they go in practice;
    // a query of thousands of trigrams costs no more than that.
    if (required.size() > kMostTrigrams) required.resize(kMostTrigrams);

    // A piece within k edits of the fuzzy word keeps every trigram of the
    // word that none of the k edits touched, and one edit touches at most
    // three: so at least (distinct trigrams) - 3k distinct buckets remain.
    const std::vector<uint32_t> fuzzy = distinctBuckets(query.fuzzyWord, bucketBits_);
    const long fuzzyNeed = static_cast<long>(fuzzy.size()) - 3L * query.fuzzyBound;
    if (required.empty() && fuzzyNeed <= 0) return false;

    const size_t indexedBlocks = indexedEntries_ >> kBlockShift;  // whole or partial ones below are covered
    bool any = false;
    std::vector<uint32_t> found;
    for (const auto& [postings, bucket] : required) {
        std::vector<uint32_t> list = postings->blocks(bucket);
        if (!any) {
            found = std::move(list);
            any = true;
        } else {
            intersectInto(found, list);
        }
        if (found.empty()) break;
    }
    if (fuzzyNeed > 0 && (!any || !found.empty())) {
        std::vector<uint32_t> shared(indexedBlocks + 1, 0);
        for (uint32_t bucket : fuzzy) {
            for (uint32_t block : paths_.blocks(bucket)) {
                if (block <= indexedBlocks) ++shared[block];
            }
        }
        std::vector<uint32_t> enough;
        for (uint32_t block = 0; block <= indexedBlocks; ++block) {
            if (static_cast<long>(shared[block]) >= fuzzyNeed) enough.push_back(block);
        }
        if (!any) {
            found = std::move(enough);
        } else {
            intersectInto(found, enough);
        }
    }

    // With the blocks changed since the build, then every block from the
    // first one not wholly indexed to the end.
    const size_t totalBlocks = (entries + kBlockSize - 1) >> kBlockShift;
    const size_t tailStart = std::min(indexedBlocks, totalBlocks);
    blocks.reserve(found.size() + (totalBlocks - tailStart));
    size_t f = 0;
    for (size_t word = 0; word * 64 < tailStart; ++word) {
        uint64_t bits = word < changed_.size() ? changed_[word] : 0;
        while (bits != 0) {
            const uint32_t block = static_cast<uint32_t>(word * 64 + __builtin_ctzll(bits));
            bits &= bits - 1;
            if (block >= tailStart) break;
            while (f < found.size() && found[f] < block) blocks.push_back(found[f++]);
            if (f < found.size() && found[f] == block) ++f;
            blocks.push_back(block);
        }
    }
    while (f < found.size() && found[f] < tailStart) blocks.push_back(found[f++]);
    for (size_t block = tailStart; block < totalBlocks; ++block) blocks.push_back(static_cast<uint32_t>(block));
    return true;
}

size_t GramIndex::memoryBytes() const {
    return paths_.memoryBytes() + names_.memoryBytes() + changed_.capacity() * sizeof(uint64_t);
}

}  // namespace sorvanta
