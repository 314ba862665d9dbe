// The desktop application's few operating-system calls: its own rights
// (capabilities), the per-user single-instance lock and the stale socket of
// its listener, starting the elevation helper through pkexec, and the small
// files it keeps (autostart entry), the size and times of a listed item,
// renaming a listed item and opening a path with its default program.
// Everything else the application does goes through Qt or the engine's C
// interface. All calls but readItemTimes (the metadata thread's) are made
// from the user-interface thread; none keeps state between calls except an
// InstanceLock, which owns its open file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvanta::app {

// Full path of the running executable; empty when it cannot be read. A file
// replaced while it ran (a package upgrade) still gives its path, whose file
// is then the new program.
std::string executablePath();

// The program `name` that goes with the executable at `self`: beside it, as
// in the build folder, else at `installedPath`, relative to the executable's
// folder, as in the installed layout (bin/, libexec/sorvanta/). The first
// regular file of the two, without "." or ".." in its path; empty when
// neither is there.
std::string companionProgram(const std::string& self, const std::string& name, const std::string& installedPath);

// True when the process holds both CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH in
// its effective set: the rights that let the engine open whole file systems
// (root has both).
bool hasElevatedCapabilities();

// Makes CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH effective, permitted,
// inheritable and ambient, so that they survive the next exec of an ordinary
// program; needs both in the permitted set (the elevation helper, after it
// switched to the user with PR_SET_KEEPCAPS). False when the kernel refuses.
bool raiseElevatedCapabilitiesAsAmbient();

// Empties the ambient and inheritable capability sets, so that programs this
// process starts (file openers, the browser, a relaunch) inherit no rights.
// The process keeps its own permitted and effective sets. Called first thing.
void dropInheritableCapabilities();

// An exclusive advisory lock (flock) on one file, held until destruction.
// Another process asking for the same file is refused while it is held;
// the lock ends with the process, however it ends.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Creates the file (mode 0600) and its folder (0700) when missing and
    // takes the lock. While another process holds it, tries again for up to
    // waitMilliseconds (0 = once). held() tells the outcome.
    static InstanceLock acquire(const std::string& path, int waitMilliseconds = 0);
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Removes the local socket at `path`, left there by an instance that ended.
// True when nothing is at `path` afterwards; anything but a socket (a file,
// a folder, a symbolic link) is left alone and gives false. Call only while
// holding the InstanceLock, which proves that no instance listens on it.
bool removeStaleSocket(const std::string& path);

// Size and times of the item at `path` (its bytes; a final symbolic link not
// followed); no birthUnix where the file system records no birth time.
// False when the item cannot be read. Safe from any thread.
struct ItemTimes {
    uint64_t size = 0;
    std::optional<int64_t> birthUnix;
    int64_t modifiedUnix = 0;
};
bool readItemTimes(const std::string& path, ItemTimes& out);

// Writes `content` to `path` through a temporary file renamed over it, so the
// file is either the old one or the new one; creates the folder when missing.
bool replaceFile(const std::string& path, const std::string& content);
// Removes the file; a file that is not there counts as removed.
bool removeFileIfPresent(const std::string& path);

// The window process lives for the whole session and mostly waits: freed
// memory of large answers goes back to the system rather than staying in
// the allocator's heaps. Call once, first thing.
void returnFreedMemoryPromptly();

// Runs `pkexec helper sessionVariables... -- arguments...` and waits until the
// helper reports on its standard output that the application is starting
// (its line "started"), or until pkexec ends without that report (refused,
// cancelled, no authentication agent, pkexec missing). True only on the report.
bool runElevationHelper(const std::string& helperPath,
                        const std::vector<std::string>& sessionVariables,
                        const std::vector<std::string>& arguments);

// Renames the item at `from` to `to` (the paths' bytes) without ever replacing
// an existing item: when `to` names another item the call fails with errno
// EEXIST and both stay as they were. A new name that differs only in letter
// case, on a file system that folds case, renames the item itself. Where the
// file system refuses the no-replace flag, `to` is checked for existence
// first (a small window in which another process could create it). False
// with errno set on failure.
bool renameWithoutReplacing(const std::string& from, const std::string& to);

// Starts the user's default program for the item at `path` (its bytes, absolute;
// a folder's is the one for inode/directory), as the desktop's mimeapps.list
// files and installed .desktop entries choose. True when the program was
// started; false when there is none or it could not start. Does not wait for
// the program. Lives in os_calls_desktop_linux.cpp: the elevation helper
// links this file's other calls and must not load the desktop libraries.
bool openWithDefaultProgram(const std::string& path);

}  // namespace sorvanta::app
