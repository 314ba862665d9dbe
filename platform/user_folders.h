// Where per-user files go: the user's cache folder, the folder of the running
// engine library, and the system's folder for temporary files.
//
// Paths here are native bytes (they are handed back to the system, never
// shown), so a folder name that is not UTF-8 still works.
//
// Threading: safe from any thread; reads the environment, which the process
// must not change while another thread calls these.
#pragma once

#include <string>

namespace sorvanta::platform {

// The user's cache folder: $XDG_CACHE_HOME when it is an absolute path, else
// $HOME/.cache, else the account's home folder + "/.cache". "" when no home
// is known.
std::string userCacheFolder();

// The folder holding the engine's own module (the shared library, or the
// program it is linked into). "" when it cannot be determined.
std::string moduleFolder();

// The system's folder for temporary files ($TMPDIR, else /tmp). Throws
// std::filesystem::filesystem_error when $TMPDIR names no folder.
std::string temporaryFolder();

}  // namespace sorvanta::platform
