#include "engine/core/gram_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/core/entry_table.h"
#include "engine/core/ignore_case.h"
#include "engine/core/path_names.h"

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

// Postings grown in block order, one list per bucket; `last` is the block a
// bucket last took plus one, so a trigram seen again in the same block
// costs one compare.
class GramIndex::Builder {
public:
    Builder() : lists_(kBuckets), last_(kBuckets, 0) {}

    void take(uint32_t bucket, uint32_t blockPlusOne) {
        if (last_[bucket] == blockPlusOne) return;
        putVarint(lists_[bucket], blockPlusOne - last_[bucket]);
        last_[bucket] = blockPlusOne;
    }

    Postings finish() {
        Postings out;
        size_t total = 0;
        for (const auto& list : lists_) total += list.size();
        out.offsets.assign(kBuckets + 1, 0);
        out.bytes.reserve(total);
        for (uint32_t b = 0; b < kBuckets; ++b) {
            out.offsets[b] = static_cast<uint32_t>(out.bytes.size());
            out.bytes.insert(out.bytes.end(), lists_[b].begin(), lists_[b].end());
            std::vector<uint8_t>().swap(lists_[b]);
        }
        out.offsets[kBuckets] = static_cast<uint32_t>(out.bytes.size());
        return out;
    }

private:
    std::vector<std::vector<uint8_t>> lists_;
    std::vector<uint32_t> last_;
};

void GramIndex::build(const EntryTable& entries) {
    const char16_t* upper = platform::upperCaseTable();
    std::array<char16_t, 256> narrowFold{};
    for (size_t u = 0; u < 256; ++u) narrowFold[u] = upper[u];
    clear();
    Builder paths, names;

    const size_t n = entries.size();
    for (size_t i = 0; i < n; ++i) {
        const uint32_t blockPlusOne = static_cast<uint32_t>(i >> kBlockShift) + 1;
        const TextView path = entries.path(i);
        const size_t units = path.size();
        if (units < 3) continue;
        if (!path.wide()) {
            const uint8_t* p = path.narrowData();
            // Paths of one folder follow one another: the trigrams of the
            // part a path shares with the one before it in the same block
            // are taken already.
            size_t from = 0;
            if ((i & (kBlockSize - 1)) != 0 && !entries.path(i - 1).wide()) {
                const TextView before = entries.path(i - 1);
                const size_t limit = std::min(units, before.size());
                const uint8_t* b = before.narrowData();
                size_t common = 0;
                while (common < limit && p[common] == b[common]) ++common;
                from = common >= 2 ? common - 2 : 0;
            }
            const size_t nameStart = nameStartOf(p, units);
            for (size_t k = std::min(from, nameStart); k + 3 <= units; ++k) {
                const uint32_t bucket = bucketOf(narrowFold[p[k]], narrowFold[p[k + 1]], narrowFold[p[k + 2]]);
                if (k >= from) paths.take(bucket, blockPlusOne);
                if (k >= nameStart) names.take(bucket, blockPlusOne);
            }
        } else {
            const char16_t* p = path.wideData();
            const size_t nameStart = nameStartOf(p, units);
            for (size_t k = 0; k + 3 <= units; ++k) {
                const uint32_t bucket = bucketOf(upper[p[k]], upper[p[k + 1]], upper[p[k + 2]]);
                paths.take(bucket, blockPlusOne);
                if (k >= nameStart) names.take(bucket, blockPlusOne);
            }
        }
    }
    paths_ = paths.finish();
    names_ = names.finish();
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
            forEachBucket(literal, [&, postings = postings](uint32_t b) { required.emplace_back(postings, b); });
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
    const std::vector<uint32_t> fuzzy = distinctBuckets(query.fuzzyWord);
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
