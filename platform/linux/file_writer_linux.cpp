#include "platform/file_writer.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>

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

// A name beside `path` that no file has: path + "." + six random letters.
std::string freshNameBeside(const std::string& path) {
    static thread_local std::minstd_rand random(std::random_device{}());
    std::string name = path + ".XXXXXX";
    for (size_t i = name.size() - 6; i < name.size(); ++i) name[i] = static_cast<char>('a' + random() % 26);
    return name;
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
    // Preferably a file without a name until it is complete: a process killed
    // while writing then leaves nothing behind. File systems without unnamed
    // files get a named temporary file instead.
    const std::string folder = slash == 0 ? "/" : path.substr(0, slash);
    fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    if (fd_ >= 0) return true;
    std::string temporary = path + ".XXXXXX";
    fd_ = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd_ < 0) return false;
    temporaryPath_ = std::move(temporary);
    return true;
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
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    if (!synced || !named || !closed || ::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
        abandon();
        return false;
    }
    temporaryPath_.clear();
    return true;
}

void AtomicFileWriter::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    failed_ = false;
}

}  // namespace sorvanta::platform
