// The search: parse the query, walk every entry of the index once under its
// shared lock, filter and score, and keep at most `limit` hits in one of
// three orders (index order; ranked by score; one drive after another when
// only filters are given over all drives).
//
// Every search takes a ticket from the search generation
// (engine/core/search_generation.h); a newer search or a cancel supersedes it,
// and it stops at its next check.
//
// Threading: any number of searches may run at once from any threads; each
// holds the store lock shared while it walks.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/features/search/search_hit.h"

namespace sorvanta {

struct SearchRequest {
    const char* query;       // the query language's text, UTF-8; null as empty
    const char* extensions;  // extra extensions ("txt;md"), or null
    uint64_t minSize, maxSize;
    int64_t minCreated, maxCreated;
    uint32_t maxResults;  // 0: 200; at most 5000
    bool fetchMetadata;   // read size and times for entries indexed without them
    uint32_t categoryMask;
};

// What one search did, for the timing a client may ask for.
struct SearchCounts {
    uint64_t scanned = 0;  // entries looked at
    uint64_t matched = 0;  // entries that passed every criterion
    int64_t searchMs = 0;  // time of the walk
};

// Runs one search. The hits, or nothing when the answer is the empty list:
// the search was superseded, or refused with the last error set ("Invalid
// regex query.", "Regex query is too complex."). A search that runs to its
// end clears the last error of an earlier search. `counts` is filled either way.
std::optional<std::vector<SearchHit>> executeSearch(const SearchRequest& request, SearchCounts& counts);

// How a ranked search walks: only the entries the trigram filter of the
// index allows, or every entry; and over how many threads at most (0: one
// per core, up to 8), each given at least `entriesPerThread` entries. Every
// way gives the same answer; tests set these to compare them.
struct WalkSettings {
    bool useIndex = true;
    size_t maxThreads = 0;
    size_t entriesPerThread = 32768;
};
void setWalkSettings(const WalkSettings& settings);
WalkSettings walkSettings();

// Supersedes every search running now.
void cancelSearches();

// Whole milliseconds since `start`.
inline int64_t millisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace sorvanta
