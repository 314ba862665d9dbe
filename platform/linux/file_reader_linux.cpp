#include "platform/file_reader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/native_path.h"

namespace sorvanta::platform {

ReadableFile::~ReadableFile() { close(); }

bool ReadableFile::open(std::u16string_view path) {
    close();
    std::string native;
    return nativePath(path, native) && open(native);
}

bool ReadableFile::open(const std::string& native) {
    close();
    // Only a regular file is opened: opening a FIFO or a device does
    // something of its own (a FIFO's waiting writer would be let go, and what
    // it then writes lost to its real reader). Should the item be swapped
    // between the look and the open, O_NONBLOCK still keeps the open from
    // waiting, and the check after it refuses the item. O_NONBLOCK stays
    // set: reads of a regular file ignore it, and clearing it would cost two
    // more system calls per file, which a duplicate scan opening thousands of
    // files feels.
    struct stat seen {};
    if (::stat(native.c_str(), &seen) != 0 || !S_ISREG(seen.st_mode)) return false;
    const int fd = ::open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    fd_ = fd;
    return true;
}

bool ReadableFile::seek(uint64_t offset) {
    return fd_ >= 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

long long ReadableFile::read(void* buffer, size_t capacity) {
    if (fd_ < 0) return -1;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer, capacity);
        if (n >= 0) return n;
        if (errno != EINTR) return -1;
    }
}

long long ReadableFile::readAt(uint64_t offset, void* buffer, size_t length) {
    if (fd_ < 0) return -1;
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < length) {
        const ssize_t n = pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<long long>(done);
}

long long ReadableFile::size() const {
    struct stat st {};
    if (fd_ < 0 || fstat(fd_, &st) != 0) return -1;
    return st.st_size;
}

void ReadableFile::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace sorvanta::platform
