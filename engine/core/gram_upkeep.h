// Keeps the trigram filter of the index store current without holding up
// searches or live updates: a build runs on a thread of its own, a piece at
// a time under the store's shared lock, and its result is adopted under the
// exclusive lock. Until then the entries it does not cover are walked, so
// every answer is the same either way; only its speed differs.
//
// Threading: startGramBuild is called with the store's lock held
// exclusively; the build thread takes the lock itself.
#pragma once

namespace sorvanta {

struct IndexStore;

// Starts a build of the whole table of `store`, which supersedes any build
// still running. A build that cannot start leaves the filter as it was; the
// next change tries again.
void startGramBuild(IndexStore& store);

// Returns once no build of `store` is running (before the store goes, and
// for tests and benchmarks, which look at the filtered walk).
void waitForGramBuilds(const IndexStore& store);

}  // namespace sorvanta
