// Where the index cache files live and what they are called: one file per
// configuration (one drive or all drives, with or without folders) in the
// per-user cache folder.
//
// Paths are native bytes (handed to the system, never shown). Nothing is
// remembered between calls and nothing is created here: the writer creates
// missing folders, the reader never creates anything.
//
// Threading: safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta {

// The cache folder, the first of: the user's cache folder + "/Sorvanta/Cache"
// ($XDG_CACHE_HOME, default ~/.cache); the folder of the engine's module +
// "/Cache"; the temporary folder + "/Sorvanta/Cache". Throws when not even
// the temporary folder can be determined (the reader and writer catch it).
std::string cacheDirectory();

// "index-", then "all-drives" or the letter, then "-with-dirs" or
// "-files-only", then ".bin". `letter` is one upper-case letter.
std::string cacheFileName(std::u16string_view letter, bool includeDirectories, bool allDrives);

// cacheDirectory() joined with cacheFileName(...).
std::string cachePath(std::u16string_view letter, bool includeDirectories, bool allDrives);

}  // namespace sorvanta
