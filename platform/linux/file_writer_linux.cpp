#include "platform/file_writer.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string_view>

namespace sorvanta::platform {

namespace {

bool makeFolders(const std::string& folder) {
    if (folder.empty()) return false;
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    const size_t slash = folder.rfind('/');
    if (slash != std::string::npos && slash > 0 && !makeFolders(folder.substr(0, slash))) return false;
    return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

constexpr size_t kSuffixLetters = 6;

// A name beside `path` that no file has yet: path + "." + six random letters.
std::string freshNameBeside(const std::string& path) {
    static thread_local std::minstd_rand random(std::random_device{}());
    std::string name = path + "." + std::string(kSuffixLetters, 'x');
    for (size_t i = name.size() - kSuffixLetters; i < name.size(); ++i) {
        name[i] = static_cast<char>('a' + random() % 26);
    }
    return name;
}

// Whether `name` is a temporary name of the destination `base`: base + "." +
// six ASCII letters or digits (freshNameBeside's letters, and those of the
// mkstemp names that earlier versions used).
bool isTemporaryNameOf(std::string_view name, std::string_view base) {
    if (name.size() != base.size() + 1 + kSuffixLetters || name.substr(0, base.size()) != base ||
        name[base.size()] != '.') {
        return false;
    }
    for (const char c : name.substr(base.size() + 1)) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

// Takes the writer's lock on its temporary file: held for as long as the
// file has a name and is not yet in place, it tells a live writer's file
// from one left by a writer that died (the system drops the lock with the
// process). False only when someone else holds the lock already: a cleaner
// that took the file for a dead writer's and is about to remove it.
bool lockTemporary(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        // Where the file system has no such locks, nobody can take them: the
        // cleaner then leaves every file alone.
        return errno != EWOULDBLOCK;
    }
    return true;
}

// Removes the temporary files of the destination `base` in the folder
// `folder` that a writer killed between writing and renaming left behind.
// A file is removed only when its lock can be taken (no live writer holds
// it) and while it is held, only if the name still leads to that file, and
// never anything but a regular file of the exact name pattern.
void removeLeftTemporaries(const std::string& folder, std::string_view base) {
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr) return;
    const int folderFd = ::dirfd(listing);
    while (const dirent* item = ::readdir(listing)) {
        if (!isTemporaryNameOf(item->d_name, base)) continue;
        const int fd = ::openat(folderFd, item->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            ::fstatat(folderFd, item->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == opened.st_ino &&
            named.st_dev == opened.st_dev) {
            ::unlinkat(folderFd, item->d_name, 0);
        }
        ::close(fd);
    }
    ::closedir(listing);
}

// Gives the unnamed file `fd` the name `name`; false when the name exists or
// the file system cannot link it.
bool linkUnnamed(int fd, const std::string& name) {
    char procPath[64];
    std::snprintf(procPath, sizeof procPath, "/proc/self/fd/%d", fd);
    return ::linkat(AT_FDCWD, procPath, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
           ::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0;
}

}  // namespace

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

bool AtomicFileWriter::open(const std::string& path) {
    abandon();
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash + 1 == path.size()) return false;
    if (slash > 0 && !makeFolders(path.substr(0, slash))) return false;
    failed_ = false;
    path_ = path;
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    // First what earlier writers of this file left behind when they were
    // killed between naming their file and renaming it (a whole copy of the
    // file each, which would otherwise stay for ever).
    removeLeftTemporaries(folder, std::string_view(path).substr(slash + 1));
    // Preferably a file without a name until it is complete: a process killed
    // while writing then leaves nothing behind. It is locked before it gets a
    // name (see lockTemporary).
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) {
        lockTemporary(fd_);
        return true;
    }
    // File systems without unnamed files get a named temporary file instead.
    // A cleaner may take it between its creation and the lock; it is then
    // gone (no links left) and another name is tried.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string temporary = freshNameBeside(path);
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        struct stat st {};
        if (!lockTemporary(fd) || ::fstat(fd, &st) != 0 || st.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        fd_ = fd;
        temporaryPath_ = std::move(temporary);
        return true;
    }
    return false;
}

bool AtomicFileWriter::write(const void* data, size_t length) {
    if (fd_ < 0 || failed_) return false;
    const auto* p = static_cast<const char*>(data);
    while (length > 0) {
        const ssize_t n = ::write(fd_, p, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

bool AtomicFileWriter::commit() {
    if (fd_ < 0 || failed_) {
        abandon();
        return false;
    }
    bool named = !temporaryPath_.empty();
    const bool synced = ::fdatasync(fd_) == 0;
    if (synced && !named) {
        // The unnamed file gets a temporary name only now, complete, and the
        // rename puts it in place in one step.
        for (int attempt = 0; attempt < 16 && !named; ++attempt) {
            std::string name = freshNameBeside(path_);
            if (linkUnnamed(fd_, name)) {
                temporaryPath_ = std::move(name);
                named = true;
            } else if (errno != EEXIST) {
                break;
            }
        }
    }
    // Renamed while still open, so that its lock keeps cleaners away from
    // the named file until it is in place. The data is on the disk already:
    // closing has nothing left to report.
    if (!synced || !named || ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        abandon();
        return false;
    }
    temporaryPath_.clear();
    ::close(fd_);
    fd_ = -1;
    return true;
}

void AtomicFileWriter::abandon() {
    // Removed before the lock goes with the descriptor.
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    failed_ = false;
}

}  // namespace sorvanta::platform
