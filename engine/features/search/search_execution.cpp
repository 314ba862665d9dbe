#include "engine/features/search/search_execution.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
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

namespace sorvanta {

namespace {

using Clock = std::chrono::steady_clock;

enum class Mode { ScanOrder, Ranked, DriveBalanced };

struct Candidate {
    int score = 0;
    uint32_t index = 0;
    EntryMetadata metadata;
};

// Ordinal comparison after the simple upper-case mapping: negative, zero or
// positive like strcmp.
int compareIgnoreCase(const TextView& a, size_t aStart, const TextView& b, size_t bStart) {
    const size_t aLength = a.size() - aStart, bLength = b.size() - bStart;
    const size_t n = std::min(aLength, bLength);
    for (size_t i = 0; i < n; ++i) {
        const char16_t x = upperCase(a[aStart + i]), y = upperCase(b[bStart + i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

size_t nameStartIn(const TextView& path) {
    return path.wide() ? nameStartOf(path.wideData(), path.size()) : nameStartOf(path.narrowData(), path.size());
}

// Ranked order: higher score, then files before folders, shorter names,
// names and then paths compared ignoring case.
struct RankedBefore {
    const EntryTable& entries;
    bool operator()(const Candidate& a, const Candidate& b) const {
        if (a.score != b.score) return a.score > b.score;
        const bool aDir = entries.isDirectory(a.index), bDir = entries.isDirectory(b.index);
        if (aDir != bDir) return !aDir;
        const TextView aPath = entries.path(a.index), bPath = entries.path(b.index);
        const size_t aName = nameStartIn(aPath), bName = nameStartIn(bPath);
        const size_t aLength = aPath.size() - aName, bLength = bPath.size() - bName;
        if (aLength != bLength) return aLength < bLength;
        const int names = compareIgnoreCase(aPath, aName, bPath, bName);
        if (names != 0) return names < 0;
        return compareIgnoreCase(aPath, 0, bPath, 0) < 0;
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

WalkOutcome walkIndex(const SearchRequest& r, const ContentCriterion& content, const std::set<std::u16string>& extensionSet,
                      const EntryMatcher& matcher, Mode mode, size_t limit, uint64_t ticket, SearchCounts& counts) {
    const bool sizeActive = r.minSize > 0 || r.maxSize < UINT64_MAX;
    const bool timeActive = r.minCreated > INT64_MIN || r.maxCreated < INT64_MAX;
    const bool extensionActive = !extensionSet.empty();
    const bool needMetadata = sizeActive || r.fetchMetadata || timeActive;
    const bool foldersPass = holdsFolderKeyword(extensionSet);

    WalkOutcome out;
    std::vector<Candidate> heap;
    std::vector<char16_t> bucketKeys;
    std::vector<std::vector<Candidate>> buckets;
    std::vector<platform::DriveRoot> drives;
    if (mode == Mode::Ranked) heap.reserve(limit);
    if (mode == Mode::DriveBalanced) drives = platform::listDriveRoots();
    out.hits.reserve(std::min<size_t>(limit, 4096));

    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    const EntryTable& entries = store.entries;
    const RankedBefore before{entries};

    // The extension test per entry is one lookup by interned extension id.
    std::vector<uint8_t> extensionAllowed(entries.extensionNames().size(), 0);
    if (extensionActive) {
        for (size_t id = 0; id < extensionAllowed.size(); ++id) {
            extensionAllowed[id] = extensionSet.count(entries.extensionNames()[id]) ? 1 : 0;
        }
    }

    const size_t n = entries.size();
    uint64_t scanned = 0, matched = 0;
    auto finishCounts = [&] {
        counts.scanned = scanned;
        counts.matched = matched;
    };
    for (size_t i = 0; i < n; ++i) {
        ++scanned;
        if (searchSuperseded(ticket)) {
            finishCounts();
            out.superseded = true;
            return out;
        }
        const uint8_t category = entries.category(i);
        if (r.categoryMask != 0 && !categoryPassesMask(category, r.categoryMask)) continue;
        const bool isDirectory = entries.isDirectory(i);
        if (extensionActive && !(isDirectory ? foldersPass : extensionAllowed[entries.extensionId(i)] != 0)) continue;

        const TextView path = entries.path(i);
        int score = 0;
        if (mode == Mode::Ranked) {
            score = path.wide() ? matcher.matchScore(path.wideData(), path.size(), isDirectory)
                                : matcher.matchScore(path.narrowData(), path.size(), isDirectory);
            if (score < 0) continue;
        }

        EntryMetadata m = entries.metadata(i);
        const bool hasMetadata = isDirectory || m.createdUnix > 0 || m.modifiedUnix > 0 || m.size > 0;
        if (!hasMetadata && needMetadata) {
            platform::FileAttributes attributes;
            if (!platform::readFileAttributes(path.toU16(), attributes)) continue;
            m.size = attributes.size;
            m.createdUnix = std::max<int64_t>(0, attributes.createdUnix);
            m.modifiedUnix = std::max<int64_t>(0, attributes.modifiedUnix);
            m.changedUnix = m.modifiedUnix;
        }
        if (needMetadata) {
            if (m.size < r.minSize || m.size > r.maxSize) continue;
            if (m.createdUnix < r.minCreated || m.createdUnix > r.maxCreated) continue;
        }
        if (content.active) {
            if (isDirectory) continue;
            if (!contentMatches(path.toU16(), content.needle, content.encoding, ticket)) {
                if (searchSuperseded(ticket)) {
                    finishCounts();
                    out.superseded = true;
                    return out;
                }
                continue;
            }
        }

        ++matched;
        const Candidate candidate{score, static_cast<uint32_t>(i), m};
        if (mode == Mode::Ranked) {
            // A bounded heap whose top is the worst candidate held.
            if (heap.size() < limit) {
                heap.push_back(candidate);
                std::push_heap(heap.begin(), heap.end(), before);
            } else if (before(candidate, heap.front())) {
                std::pop_heap(heap.begin(), heap.end(), before);
                heap.back() = candidate;
                std::push_heap(heap.begin(), heap.end(), before);
            }
        } else if (mode == Mode::DriveBalanced) {
            const char16_t key = driveKeyOf(path, drives);
            auto it = std::find(bucketKeys.begin(), bucketKeys.end(), key);
            if (it == bucketKeys.end()) {
                bucketKeys.push_back(key);
                buckets.emplace_back().reserve(128);
                it = bucketKeys.end() - 1;
            }
            buckets[static_cast<size_t>(it - bucketKeys.begin())].push_back(candidate);
        } else {
            out.hits.push_back(makeHit(entries, i, m));
            if (out.hits.size() >= limit) break;
        }
    }
    finishCounts();

    // Hits are built while the lock is still held: candidates name entries
    // by position, which only holds as long as no writer runs.
    if (mode == Mode::Ranked) {
        std::sort(heap.begin(), heap.end(), before);
        for (const Candidate& c : heap) out.hits.push_back(makeHit(entries, c.index, c.metadata));
    } else if (mode == Mode::DriveBalanced) {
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
    const EntryMatcher matcher(std::move(q), regex.get());
    const auto searchStart = Clock::now();
    WalkOutcome outcome = walkIndex(r, content, extensionSet, matcher, mode, limit, ticket, counts);
    counts.searchMs = millisecondsSince(searchStart);
    if (regex && regex->limitHit()) {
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

}  // namespace sorvanta
