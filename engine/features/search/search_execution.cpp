#include "engine/features/search/search_execution.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>
#include <shared_mutex>
#include <vector>

#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/last_error.h"
#include "engine/core/path_names.h"
#include "engine/core/text_conversion.h"
#include "engine/features/search/content_search.h"
#include "engine/core/file_category.h"
#include "engine/features/search/name_matching.h"
#include "engine/features/search/query_parser.h"
#include "engine/features/search/regex_matcher.h"
#include "engine/core/search_generation.h"
#include "platform/drives.h"
#include "platform/file_metadata.h"
#include "platform/worker_threads.h"

namespace sorvanta {

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { ScanOrder, Ranked, DriveBalanced };

struct Candidate {
    // The first keys of the ranked order in one number, so that most
    // comparisons of a walk with many hits touch no path: the score, then
    // files before folders, then shorter names (higher ranks first).
    uint64_t rank = 0;
    uint32_t index = 0;
    EntryMetadata metadata;
};

// A rank holding the score alone: what a hit gets while the walk has not
// yet asked for the rest (a hit scoring below every kept one never needs it).
uint64_t scoreRank(int score) { return uint64_t{static_cast<uint32_t>(score)} << 32; }

// The whole rank of a hit of `scoreRank`.
uint64_t completeRank(uint64_t rank, bool isDirectory, size_t nameLength) {
    const uint64_t shorter = 0x7FFFFFFFu - std::min<size_t>(nameLength, 0x7FFFFFFFu);
    return rank | (isDirectory ? 0 : uint64_t{1} << 31) | shorter;
}

// Ordinal comparison after the simple upper-case mapping: negative, zero or
// positive like strcmp.
int compareIgnoreCase(const PathParts& a, size_t aStart, const PathParts& b, size_t bStart) {
    const size_t aLength = a.size() - aStart, bLength = b.size() - bStart;
    const size_t n = std::min(aLength, bLength);
    size_t i = 0;
    if (aStart == 0 && bStart == 0 && !a.folder.wide() && !b.folder.wide()) {
        // Equal units are equal ignoring case too: the common start of two
        // folders (often most of the paths) is passed eight units at a time,
        // and at once where the two paths share their folder's text.
        const size_t m = std::min(a.folder.size(), b.folder.size());
        const uint8_t* x = a.folder.narrowData();
        const uint8_t* y = b.folder.narrowData();
        if (x == y) {
            i = m;
        } else {
            for (uint64_t u = 0, v = 0; i + 8 <= m; i += 8) {
                std::memcpy(&u, x + i, 8);
                std::memcpy(&v, y + i, 8);
                if (u != v) break;
            }
        }
    }
    for (; i < n; ++i) {
        const char16_t x = upperCase(a[aStart + i]), y = upperCase(b[bStart + i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

// Ranked order: higher score, then files before folders, shorter names,
// names and then paths compared ignoring case.
struct RankedBefore {
    const EntryTable& entries;
    bool operator()(const Candidate& a, const Candidate& b) const {
        if (a.rank != b.rank) return a.rank > b.rank;
        const PathParts aPath = entries.path(a.index), bPath = entries.path(b.index);
        const size_t aName = aPath.nameStart(), bName = bPath.nameStart();
        const int names = compareIgnoreCase(aPath, aName, bPath, bName);
        if (names != 0) return names < 0;
        const int paths = compareIgnoreCase(aPath, 0, bPath, 0);
        if (paths != 0) return paths < 0;
        // Equal on every key: index order, so that the answer is one and
        // the same however the walk was split over threads.
        return a.index < b.index;
    }
};

SearchHit makeHit(const EntryTable& entries, size_t i, const EntryMetadata& m) {
    SearchHit hit;
    hit.path = entries.path(i).toU16();
    hit.name.assign(nameOf(hit.path));
    hit.extension.assign(entries.extension(i));
    hit.size = m.size;
    hit.createdUnix = m.createdUnix;
    hit.modifiedUnix = m.modifiedUnix;
    hit.changedUnix = m.changedUnix;
    hit.isDirectory = entries.isDirectory(i);
    hit.category = entries.category(i);
    return hit;
}

// The drive of a hit: the letter of the drive whose mount point is the
// longest leading folder of the path; '?' when none is.
char16_t driveKeyOf(const TextView& path, const std::vector<platform::DriveRoot>& drives) {
    char16_t key = u'?';
    size_t best = 0;
    for (const auto& drive : drives) {
        if (drive.root.size() >= best && isAtOrBelow(path, drive.root)) {
            key = drive.letter;
            best = drive.root.size();
        }
    }
    return key;
}

// What must be found inside files, if anything.
struct ContentCriterion {
    bool active = false;
    std::u16string needle;
    ContentEncoding encoding{};
};

// Hits of one search, or nothing when the search was superseded.
struct WalkOutcome {
    bool superseded = false;
    std::vector<SearchHit> hits;
};

// Entries [begin, end) of the table.
struct Span {
    size_t begin = 0;
    size_t end = 0;
};

// The tests of one search that every entry it visits goes through, in the
// order the walk applies them; shared by the threads of a ranked walk.
class EntryFilter {
public:
    EntryFilter(const SearchRequest& r, const ContentCriterion& content, const std::set<std::u16string>& extensionSet,
                const EntryTable& entries, Mode mode, uint64_t ticket)
        : r_(r), content_(content), entries_(entries), mode_(mode), ticket_(ticket) {
        sizeActive_ = r.minSize > 0 || r.maxSize < UINT64_MAX;
        const bool timeActive = r.minCreated > INT64_MIN || r.maxCreated < INT64_MAX;
        extensionActive_ = !extensionSet.empty();
        needMetadata_ = sizeActive_ || r.fetchMetadata || timeActive;
        foldersPass_ = holdsFolderKeyword(extensionSet);
        // The extension test per entry is one lookup by interned extension id.
        if (extensionActive_) {
            extensionAllowed_.assign(entries.extensionNames().size(), 0);
            for (size_t id = 0; id < extensionAllowed_.size(); ++id) {
                extensionAllowed_[id] = extensionSet.count(entries.extensionNames()[id]) ? 1 : 0;
            }
        }
    }

    enum class Verdict { Skip, Match, Superseded };

    // Whether entry i is a hit, with its score and metadata in `out`.
    // `composer` is the calling thread's own.
    Verdict check(size_t i, const EntryMatcher& matcher, PathComposer& composer, Candidate& out) const {
        if (searchSuperseded(ticket_)) return Verdict::Superseded;
        const uint8_t category = entries_.category(i);
        if (r_.categoryMask != 0 && !categoryPassesMask(category, r_.categoryMask)) return Verdict::Skip;
        const bool isDirectory = entries_.isDirectory(i);
        if (extensionActive_ && !(isDirectory ? foldersPass_ : extensionAllowed_[entries_.extensionId(i)] != 0)) {
            return Verdict::Skip;
        }
        int score = 0;
        if (mode_ == Mode::Ranked) {
            score = matcher.matchScore(entries_, i, composer, isDirectory);
            if (score < 0) return Verdict::Skip;
        }
        EntryMetadata m = entries_.metadata(i);
        const bool hasMetadata = isDirectory || m.createdUnix > 0 || m.modifiedUnix > 0 || m.size > 0;
        if (!hasMetadata && needMetadata_) {
            platform::FileAttributes attributes;
            if (!platform::readFileAttributes(entries_.path(i).toU16(), attributes)) return Verdict::Skip;
            m.size = attributes.size;
            m.createdUnix = std::max<int64_t>(0, attributes.createdUnix);
            m.modifiedUnix = std::max<int64_t>(0, attributes.modifiedUnix);
            m.changedUnix = m.modifiedUnix;
        }
        if (needMetadata_) {
            if (m.size < r_.minSize || m.size > r_.maxSize) return Verdict::Skip;
            if (m.createdUnix < r_.minCreated || m.createdUnix > r_.maxCreated) return Verdict::Skip;
        }
        if (content_.active) {
            if (isDirectory) return Verdict::Skip;
            if (!contentMatches(entries_.path(i).toU16(), content_.needle, content_.encoding, ticket_)) {
                return searchSuperseded(ticket_) ? Verdict::Superseded : Verdict::Skip;
            }
        }
        out = Candidate{scoreRank(score), static_cast<uint32_t>(i), m};
        return Verdict::Match;
    }

private:
    const SearchRequest& r_;
    const ContentCriterion& content_;
    const EntryTable& entries_;
    Mode mode_;
    uint64_t ticket_;
    bool sizeActive_ = false;
    bool extensionActive_ = false;
    bool needMetadata_ = false;
    bool foldersPass_ = false;
    std::vector<uint8_t> extensionAllowed_;
};

// One thread's part of a ranked walk: its own bounded heap and counts, on
// cache lines of its own (threads writing one line would take turns at it).
struct alignas(64) RankedShare {
    std::vector<Candidate> heap;
    uint64_t scanned = 0;
    uint64_t matched = 0;
    bool superseded = false;
};

// Walks `spans` in order, keeping the best `limit` candidates in a heap
// whose top is the worst candidate held.
void walkRanked(const std::vector<Span>& spans, const EntryFilter& filter, const EntryMatcher& matcher,
                const RankedBefore& before, size_t limit, RankedShare& share) {
    share.heap.reserve(limit);
    Candidate candidate;
    PathComposer composer;
    // Counted here and stored once at the end.
    uint64_t scanned = 0, matched = 0;
    const auto count = [&] {
        share.scanned += scanned;
        share.matched += matched;
    };
    for (const Span& span : spans) {
        for (size_t i = span.begin; i < span.end; ++i) {
            ++scanned;
            const auto verdict = filter.check(i, matcher, composer, candidate);
            if (verdict == EntryFilter::Verdict::Superseded) {
                share.superseded = true;
                count();
                return;
            }
            if (verdict == EntryFilter::Verdict::Skip) continue;
            ++matched;
            const bool full = share.heap.size() >= limit;
            if (full && candidate.rank < (share.heap.front().rank & ~uint64_t{0xFFFFFFFF})) continue;
            const PathParts path = before.entries.path(i);
            const size_t nameStart = matcher.scores() ? matcher.lastNameStart() : path.nameStart();
            candidate.rank = completeRank(candidate.rank, before.entries.isDirectory(i), path.size() - nameStart);
            if (!full) {
                share.heap.push_back(candidate);
                std::push_heap(share.heap.begin(), share.heap.end(), before);
            } else if (before(candidate, share.heap.front())) {
                std::pop_heap(share.heap.begin(), share.heap.end(), before);
                share.heap.back() = candidate;
                std::push_heap(share.heap.begin(), share.heap.end(), before);
            }
        }
    }
    count();
}

std::atomic<bool> useIndexSetting{true};
std::atomic<size_t> maxThreadsSetting{0};
// Below this many entries to walk, a second thread costs more than it saves.
std::atomic<size_t> entriesPerThreadSetting{WalkSettings{}.entriesPerThread};

size_t searchThreads(size_t entries) {
    size_t threads = maxThreadsSetting.load(std::memory_order_relaxed);
    if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 8);
    const size_t each = std::max<size_t>(entriesPerThreadSetting.load(std::memory_order_relaxed), 1);
    return std::clamp<size_t>(entries / each, 1, threads);
}

// `spans` cut into `parts` runs of about equal entry counts, in order.
std::vector<std::vector<Span>> splitSpans(const std::vector<Span>& spans, size_t total, size_t parts) {
    std::vector<std::vector<Span>> out(parts);
    size_t part = 0, done = 0;
    for (Span span : spans) {
        while (span.begin < span.end) {
            const size_t partEnd = total * (part + 1) / parts;  // entries done by the end of this part
            const size_t take = std::min(span.end - span.begin, partEnd > done ? partEnd - done : 0);
            if (take == 0 && part + 1 < parts) {
                ++part;
                continue;
            }
            const size_t stop = take == 0 ? span.end : span.begin + take;
            out[part].push_back(Span{span.begin, stop});
            done += stop - span.begin;
            span.begin = stop;
        }
    }
    return out;
}

// The spans a ranked walk visits: the blocks whose paths the trigram
// filter allows, or every entry when the query gives it nothing to go by.
std::vector<Span> rankedSpans(const IndexStore& store, const EntryMatcher& matcher, size_t& total) {
    const size_t n = store.entries.size();
    std::vector<Span> spans;
    std::vector<uint32_t> blocks;
    if (!useIndexSetting.load(std::memory_order_relaxed) || !store.grams.candidateBlocks(matcher.gramQuery(), n, blocks)) {
        total = n;
        if (n > 0) spans.push_back(Span{0, n});
        return spans;
    }
    total = 0;
    for (uint32_t block : blocks) {
        const size_t begin = size_t{block} << GramIndex::kBlockShift;
        const size_t end = std::min(n, begin + GramIndex::kBlockSize);
        if (begin >= end) continue;
        if (!spans.empty() && spans.back().end == begin) {
            spans.back().end = end;
        } else {
            spans.push_back(Span{begin, end});
        }
        total += end - begin;
    }
    return spans;
}

WalkOutcome walkIndex(const SearchRequest& r, const ContentCriterion& content, const std::set<std::u16string>& extensionSet,
                      const EntryMatcher& matcher, const std::u16string* regexSource, Mode mode, size_t limit,
                      uint64_t ticket, SearchCounts& counts, bool& regexLimitHit) {
    WalkOutcome out;
    std::vector<char16_t> bucketKeys;
    std::vector<std::vector<Candidate>> buckets;
    std::vector<platform::DriveRoot> drives;
    if (mode == Mode::DriveBalanced) drives = platform::listDriveRoots();
    out.hits.reserve(std::min<size_t>(limit, 4096));

    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    const EntryTable& entries = store.entries;
    const RankedBefore before{entries};
    const EntryFilter filter(r, content, extensionSet, entries, mode, ticket);

    if (mode == Mode::Ranked) {
        // The candidates' spans over the caller's thread and helpers, each
        // with its own heap; the heaps' union holds the best `limit`, and
        // the ordering is total, so the answer is the one of a single thread.
        size_t total = 0;
        const std::vector<Span> spans = rankedSpans(store, matcher, total);
        // Content is read on the caller's thread only, as it always was.
        const size_t threads = content.active ? 1 : searchThreads(total);
        const auto parts = splitSpans(spans, total, threads);
        std::vector<RankedShare> shares(threads);
        std::vector<std::unique_ptr<RegexMatcher>> regexes(threads);
        std::vector<EntryMatcher> matchers;
        matchers.reserve(threads);
        for (size_t t = 1; t < threads; ++t) {
            if (regexSource != nullptr) regexes[t] = RegexMatcher::compile(*regexSource);
            matchers.push_back(matcher.copyFor(regexes[t].get()));
        }
        platform::runOnThreads(threads, [&](size_t t) {
            walkRanked(parts[t], filter, t == 0 ? matcher : matchers[t - 1], before, limit, shares[t]);
        });
        std::vector<Candidate> best;
        for (RankedShare& share : shares) {
            counts.scanned += share.scanned;
            counts.matched += share.matched;
            out.superseded = out.superseded || share.superseded;
            best.insert(best.end(), share.heap.begin(), share.heap.end());
        }
        for (const auto& regex : regexes) regexLimitHit = regexLimitHit || (regex && regex->limitHit());
        if (out.superseded) return out;
        std::sort(best.begin(), best.end(), before);
        if (best.size() > limit) best.resize(limit);
        // Hits are built while the lock is still held: candidates name
        // entries by position, which only holds as long as no writer runs.
        for (const Candidate& c : best) out.hits.push_back(makeHit(entries, c.index, c.metadata));
        return out;
    }

    const size_t n = entries.size();
    Candidate candidate;
    PathComposer composer, driveComposer;
    for (size_t i = 0; i < n; ++i) {
        ++counts.scanned;
        const auto verdict = filter.check(i, matcher, composer, candidate);
        if (verdict == EntryFilter::Verdict::Superseded) {
            out.superseded = true;
            return out;
        }
        if (verdict == EntryFilter::Verdict::Skip) continue;
        ++counts.matched;
        if (mode == Mode::DriveBalanced) {
            const char16_t key = driveKeyOf(driveComposer.compose(entries, i), drives);
            auto it = std::find(bucketKeys.begin(), bucketKeys.end(), key);
            if (it == bucketKeys.end()) {
                bucketKeys.push_back(key);
                buckets.emplace_back().reserve(128);
                it = bucketKeys.end() - 1;
            }
            buckets[static_cast<size_t>(it - bucketKeys.begin())].push_back(candidate);
        } else {
            out.hits.push_back(makeHit(entries, i, candidate.metadata));
            if (out.hits.size() >= limit) break;
        }
    }

    if (mode == Mode::DriveBalanced) {
        // Take one hit from each drive in turn, so that a filter-only search
        // over several drives shows every drive.
        std::vector<size_t> taken(buckets.size(), 0);
        bool tookAny = true;
        while (out.hits.size() < limit && tookAny) {
            if (searchSuperseded(ticket)) {
                out.superseded = true;
                return out;
            }
            tookAny = false;
            for (size_t b = 0; b < buckets.size() && out.hits.size() < limit; ++b) {
                if (taken[b] < buckets[b].size()) {
                    const Candidate& c = buckets[b][taken[b]++];
                    out.hits.push_back(makeHit(entries, c.index, c.metadata));
                    tookAny = true;
                }
            }
        }
    }
    return out;
}

}  // namespace

std::optional<std::vector<SearchHit>> executeSearch(const SearchRequest& r, SearchCounts& counts) {
    counts = SearchCounts{};
    const uint64_t ticket = searchGeneration().fetch_add(1) + 1;
    const size_t limit = r.maxResults == 0 ? 200 : std::min<uint32_t>(r.maxResults, 5000);

    ParsedQuery q = parseQuery(toWide(r.query));
    std::set<std::u16string> extensionSet = q.extensionFilter;
    if (r.extensions != nullptr && r.extensions[0] != '\0') addExtensions(toWide(r.extensions), extensionSet);

    std::unique_ptr<RegexMatcher> regex;
    if (q.hasRegex) {
        regex = RegexMatcher::compile(q.regexSource);
        if (!regex) {
            setLastError("Invalid regex query.", ErrorOrigin::Search);
            return std::nullopt;
        }
    }

    const bool filterActive = !extensionSet.empty() || r.minSize > 0 || r.maxSize < UINT64_MAX ||
                              r.minCreated > INT64_MIN || r.maxCreated < INT64_MAX;
    const bool textCriteria = !q.pathPatternLower.empty() || q.hasName || q.hasRegex || q.hasFuzzy;
    Mode mode = Mode::ScanOrder;
    if (engineState().allDrives.load() && limit > 1 && !textCriteria && !q.hasContent && filterActive) {
        mode = Mode::DriveBalanced;
    } else if (textCriteria) {
        mode = Mode::Ranked;
    }

    const ContentCriterion content{q.hasContent, std::move(q.contentNeedle),
                                   static_cast<ContentEncoding>(q.contentEncoding)};
    const std::u16string regexSource = q.hasRegex ? q.regexSource : std::u16string();
    const EntryMatcher matcher(std::move(q), regex.get());
    const auto searchStart = Clock::now();
    bool regexLimitHit = false;
    WalkOutcome outcome = walkIndex(r, content, extensionSet, matcher, regex ? &regexSource : nullptr, mode, limit,
                                    ticket, counts, regexLimitHit);
    counts.searchMs = millisecondsSince(searchStart);
    if (regexLimitHit || (regex && regex->limitHit())) {
        // A pattern that backtracks without bound on some names would make
        // the answer depend on where matching gave up: refuse it instead.
        setLastError("Regex query is too complex.", ErrorOrigin::Search);
        return std::nullopt;
    }
    if (outcome.superseded) return std::nullopt;
    // This search ran to its end: an earlier search's failure is over. A
    // failure of indexing or live updates stays.
    clearLastErrorFrom(ErrorOrigin::Search);
    return std::move(outcome.hits);
}

void cancelSearches() { searchGeneration().fetch_add(1); }

void setWalkSettings(const WalkSettings& settings) {
    useIndexSetting.store(settings.useIndex, std::memory_order_relaxed);
    maxThreadsSetting.store(settings.maxThreads, std::memory_order_relaxed);
    entriesPerThreadSetting.store(settings.entriesPerThread, std::memory_order_relaxed);
}

WalkSettings walkSettings() {
    return WalkSettings{useIndexSetting.load(std::memory_order_relaxed), maxThreadsSetting.load(std::memory_order_relaxed),
                        entriesPerThreadSetting.load(std::memory_order_relaxed)};
}

}  // namespace sorvanta
