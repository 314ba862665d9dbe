// A million realistic paths for the benchmarks without a million real files:
// this machine's own folders, repeated under different top folders, put
// straight into the engine's index.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace sorvanta::bench {

// The paths of the root file system's ordinary folders (/usr, /etc, ...),
// repeated under "/mirror1", "/mirror2", ... until there are `wanted`.
std::vector<std::string> collectPaths(size_t wanted);

// Installs the paths as the engine's index, one file entry each, and marks
// the index ready as a finished indexing run would, then waits for its
// trigram filter to be built. Returns the bytes the index store holds for
// them.
size_t installPaths(const std::vector<std::string>& paths);

// Bytes of the installed index's trigram filter (counted in what
// installPaths returns).
size_t filterBytes();
// How long the last install's filter took to build behind it.
double filterBuildMs();

}  // namespace sorvanta::bench
