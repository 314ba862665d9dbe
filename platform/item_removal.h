// Deleting one file or folder, into the desktop's trash or for good.
//
// The trash is the freedesktop.org one, reached through GIO's g_file_trash
// (the home trash, or the trash folder of the item's own file system), with no
// dialog of any kind. Permanent removal takes a folder with everything in it;
// it never follows a symbolic link (a link is removed, not what it points to)
// and never enters another mounted file system: a mount point inside the
// folder stops the removal with EXDEV instead of emptying that file system.
//
// Paths are native bytes (see nativePath). Codes are errno values; trash
// failures reported by GIO are given the nearest errno value.
//
// Threading: safe from any thread.
#pragma once

#include <string>

namespace sorvanta::platform {

enum class RemovalOutcome { Done, Cancelled, Failed };

struct RemovalResult {
    RemovalOutcome outcome = RemovalOutcome::Failed;
    long code = 0;  // the system code when Failed
};

// 0 when an item exists at `path` (a final symbolic link counts as the
// item), else the system code (ENOENT, EACCES on the way, ...).
long itemStatus(const std::string& path);

// Moves the item into the trash.
RemovalResult moveToTrash(const std::string& path);

// Removes the item, a folder with everything below it, for good. Stops at
// the first failure (what was removed by then stays removed).
RemovalResult removePermanently(const std::string& path);

}  // namespace sorvanta::platform
