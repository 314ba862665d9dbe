#include "engine/core/gram_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/entry_table.h"
#include "engine/core/ignore_case.h"

namespace sorvanta {

namespace {

// 2^18 buckets: a few times the distinct trigrams of a large real index, so
// that a rare trigram rarely shares its bucket with a common one; the
// directory costs a megabyte.
constexpr unsigned kBucketBits = 18;
constexpr uint32_t kBuckets = uint32_t{1} << kBucketBits;
constexpr size_t kMostTrigrams = 32;

uint32_t bucketOf(char16_t a, char16_t b, char16_t c) {
    const uint64_t key = (uint64_t{a} << 32) | (uint64_t{b} << 16) | c;
    return static_cast<uint32_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kBucketBits));
}

// Calls visit(bucket) for every trigram of `text` (already folded).
template <typename Visit>
void forEachBucket(std::u16string_view text, Visit&& visit) {
    for (size_t i = 0; i + 3 <= text.size(); ++i) visit(bucketOf(text[i], text[i + 1], text[i + 2]));
}

void putVarint(std::vector<uint8_t>& out, uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<uint8_t>(value));
}

std::vector<uint32_t> distinctBuckets(std::u16string_view text) {
    std::vector<uint32_t> buckets;
    forEachBucket(text, [&](uint32_t b) { buckets.push_back(b); });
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

void GramIndex::build(const EntryTable& entries) {
    const char16_t* upper = platform::upperCaseTable();
    std::array<char16_t, 256> narrowFold{};
    for (size_t u = 0; u < 256; ++u) narrowFold[u] = upper[u];

    // Each bucket's postings grow in block order; `last` is the block it
    // last took plus one, so a trigram seen again in the same block costs
    // one compare.
    std::vector<std::vector<uint8_t>> lists(kBuckets);
    std::vector<uint32_t> last(kBuckets, 0);
    std::vector<char16_t> folded;
    auto take = [&](uint32_t bucket, uint32_t blockPlusOne) {
        if (last[bucket] == blockPlusOne) return;
        putVarint(lists[bucket], blockPlusOne - last[bucket]);
        last[bucket] = blockPlusOne;
    };

    const size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t blockPlusOne = static_cast<uint32_t>(i >> kBlockShift) + 1;
        const TextView path = entries.path(i);
        const size_t units = path.size();
        if (units < 3) continue;
        // Paths of one folder follow one another: the trigrams of the part
        // a path shares with the one before it in the same block are taken.
        size_t from = 0;
        if ((i & (kBlockSize - 1)) != 0 && !path.wide() && !entries.path(i - 1).wide()) {
            const TextView before = entries.path(i - 1);
            const size_t limit = std::min(units, before.size());
            const uint8_t* a = path.narrowData();
            const uint8_t* b = before.narrowData();
            size_t common = 0;
            while (common < limit && a[common] == b[common]) ++common;
            from = common >= 2 ? common - 2 : 0;
        }
        if (!path.wide()) {
            const uint8_t* p = path.narrowData();
            for (size_t k = from; k + 3 <= units; ++k) {
                take(bucketOf(narrowFold[p[k]], narrowFold[p[k + 1]], narrowFold[p[k + 2]]), blockPlusOne);
            }
        } else {
            const char16_t* p = path.wideData();
            for (size_t k = 0; k + 3 <= units; ++k) take(bucketOf(upper[p[k]], upper[p[k + 1]], upper[p[k + 2]]), blockPlusOne);
        }
    }

    size_t total = 0;
    for (const auto& list : lists) total += list.size();
    offsets_.assign(kBuckets + 1, 0);
    postings_.clear();
    postings_.shrink_to_fit();
    postings_.reserve(total);
    for (uint32_t b = 0; b < kBuckets; ++b) {
        offsets_[b] = static_cast<uint32_t>(postings_.size());
        postings_.insert(postings_.end(), lists[b].begin(), lists[b].end());
        std::vector<uint8_t>().swap(lists[b]);
    }
    offsets_[kBuckets] = static_cast<uint32_t>(postings_.size());
    changed_.assign(((n >> kBlockShift) + 64) / 64, 0);
    changedBlocks_ = 0;
    indexedEntries_ = n;
}

void GramIndex::changed(size_t position) {
    if (position >= indexedEntries_) return;
    const size_t block = position >> kBlockShift;
    uint64_t& word = changed_[block / 64];
    const uint64_t bit = uint64_t{1} << (block % 64);
    if (word & bit) return;
    word |= bit;
    ++changedBlocks_;
}

void GramIndex::movedFrom(size_t position) { indexedEntries_ = std::min(indexedEntries_, position); }

bool GramIndex::stale(size_t entries) const {
    const size_t walked = changedBlocks_ * kBlockSize + (entries > indexedEntries_ ? entries - indexedEntries_ : 0);
    return walked > entries / 8;
}

std::vector<uint32_t> GramIndex::postingsOf(uint32_t bucket) const {
    std::vector<uint32_t> blocks;
    const uint8_t* p = postings_.data() + offsets_[bucket];
    const uint8_t* end = postings_.data() + offsets_[bucket + 1];
    uint32_t blockPlusOne = 0;
    while (p < end) {
        uint32_t delta = 0;
        for (unsigned shift = 0;; shift += 7) {
            const uint8_t byte = *p++;
            delta |= uint32_t{byte & 0x7Fu} << shift;
            if (!(byte & 0x80)) break;
        }
        blockPlusOne += delta;
        blocks.push_back(blockPlusOne - 1);
    }
    return blocks;
}

bool GramIndex::candidateBlocks(const GramQuery& query, size_t entries, std::vector<uint32_t>& blocks) const {
    blocks.clear();
    if (offsets_.empty() || indexedEntries_ == 0) return false;

    // Every trigram of every literal: the rarest first, so the running
    // intersection is small from the start.
    std::vector<uint32_t> required;
    for (const std::u16string& literal : query.literals) {
        forEachBucket(literal, [&](uint32_t b) { required.push_back(b); });
    }
    std::sort(required.begin(), required.end());
    required.erase(std::unique(required.begin(), required.end()), required.end());
    std::sort(required.begin(), required.end(), [&](uint32_t a, uint32_t b) {
        return offsets_[a + 1] - offsets_[a] < offsets_[b + 1] - offsets_[b];
    });
    // The rarest few narrow the blocks down as far as they go in practice;
    // a query of thousands of trigrams costs no more than that.
    if (required.size() > kMostTrigrams) required.resize(kMostTrigrams);

    // A piece within k edits of the fuzzy word keeps every trigram of the
    // word that none of the k edits touched, and one edit touches at most
    // three: so at least (distinct trigrams) - 3k distinct buckets remain.
    const std::vector<uint32_t> fuzzy = distinctBuckets(query.fuzzyWord);
    const long fuzzyNeed = static_cast<long>(fuzzy.size()) - 3L * query.fuzzyBound;
    if (required.empty() && fuzzyNeed <= 0) return false;

    const size_t indexedBlocks = indexedEntries_ >> kBlockShift;  // whole or partial ones below are covered
    bool any = false;
    std::vector<uint32_t> found;
    for (uint32_t bucket : required) {
        std::vector<uint32_t> list = postingsOf(bucket);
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
            for (uint32_t block : postingsOf(bucket)) {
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
    return postings_.capacity() + offsets_.capacity() * sizeof(uint32_t) + changed_.capacity() * sizeof(uint64_t);
}

}  // namespace sorvanta
