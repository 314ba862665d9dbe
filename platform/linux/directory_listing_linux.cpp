#include "platform/directory_listing.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

namespace sorvanta::platform {

namespace {

// getdents64 fills this many bytes per call: a few hundred names, so a
// folder of ordinary size is read in one or two system calls.
constexpr size_t kListingBufferBytes = 64 * 1024;
// The longest record getdents64 returns: header and a 255-byte name with its
// terminator, rounded up to 8 bytes.
constexpr size_t kLongestRecordBytes = (offsetof(struct dirent64, d_name) + 256 + 7) & ~size_t{7};

// File systems whose folder listing stops short of a full buffer only at the
// end of the folder (or on an error the next call would report), so the
// call that would return nothing can be saved: a quarter of a walk's system
// calls. Others (network and user-space file systems) may return a part of
// a folder at a time and are read until a call returns nothing.
bool listsFully(int fd) {
    struct statfs fs {};
    if (::fstatfs(fd, &fs) != 0) return false;
    switch (static_cast<unsigned long>(fs.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
        case TMPFS_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}

// Folders kept open for opening their subfolders, per listing object: the
// chain of folders above the one being listed, in a depth-first walk.
constexpr size_t kKeptFolders = 24;

std::atomic<uint64_t> nextRootSerial{1};

// openat2 takes paths up to PATH_MAX bytes; longer relative paths are opened
// in pieces no longer than this, each split at a '/'.
constexpr size_t kMaxPieceBytes = 3072;

constexpr int kOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK;

// Cleared when the kernel (or a sandbox filter) refuses openat2; the walk
// then opens component by component and compares device numbers instead.
std::atomic<bool> openat2Usable{true};

int closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
    return -1;
}

// Opens `path` (relative, at most kMaxPieceBytes) below `dirfd` without
// following any symbolic link and without leaving dirfd's mount.
int openPieceStrict(int dirfd, const std::string& path) {
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0; attempt < 4; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &how, sizeof how);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != EINTR) break;
    }
    return -1;
}

// The same, one component at a time with O_NOFOLLOW, checking that every
// folder lies on the root's device (a bind mount of the same file system is
// not noticed this way; openat2 notices it).
int openPieceByComponents(int dirfd, std::string_view path, unsigned long long device) {
    int current = -1;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        const std::string component(path.substr(start, end - start));
        start = end + 1;
        if (component.empty()) continue;
        const int next = ::openat(current >= 0 ? current : dirfd, component.c_str(), kOpenFlags);
        const int saved = errno;
        closeQuietly(current);
        if (next < 0) {
            errno = saved;
            return -1;
        }
        struct stat st {};
        if (::fstat(next, &st) != 0 || static_cast<unsigned long long>(st.st_dev) != device) {
            closeQuietly(next);
            errno = EXDEV;
            return -1;
        }
        current = next;
        if (end == path.size()) break;
    }
    if (current < 0) return ::openat(dirfd, ".", kOpenFlags);
    return current;
}

int openPiece(int dirfd, const std::string& piece, unsigned long long device) {
    if (openat2Usable.load(std::memory_order_relaxed)) {
        const int fd = openPieceStrict(dirfd, piece);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
        openat2Usable.store(false, std::memory_order_relaxed);
    }
    return openPieceByComponents(dirfd, piece, device);
}

}  // namespace

WalkRoot::~WalkRoot() { closeQuietly(fd_); }

bool WalkRoot::open(const std::string& path, long& error) {
    fd_ = closeQuietly(fd_);
    // A path handle: opening needs no read right on the root itself, so a root
    // that exists but cannot be listed gives an empty walk, not a failure.
    const int fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    fd_ = fd;
    device_ = st.st_dev;
    fillsListingsFully_ = listsFully(fd);
    serial_ = nextRootSerial.fetch_add(1, std::memory_order_relaxed);
    return true;
}

FolderListing::FolderListing() : buffer_(new unsigned char[kListingBufferBytes]) {}

FolderListing::~FolderListing() { closeAll(); }

void FolderListing::closeAll() {
    close();
    closeKept();
}

void FolderListing::close() {
    fd_ = closeQuietly(fd_);
    filled_ = offset_ = 0;
    lastRead_ = false;
    subfolders_ = 0;
}

void FolderListing::closeKept() {
    for (const KeptFolder& k : kept_) closeQuietly(k.fd);
    kept_.clear();
}

// Keeps the folder just listed to its end open for its subfolders, closing
// the one used longest ago when there is no room.
void FolderListing::keepOpen() {
    if (subfolders_ == 0 || fd_ < 0) return;
    if (kept_.size() == kKeptFolders) {
        closeQuietly(kept_.front().fd);
        kept_.erase(kept_.begin());
    }
    kept_.push_back(KeptFolder{relative_, fd_, subfolders_});
    fd_ = -1;
}

// Opens `relative` from its kept parent folder; -1 with errno 0 when its
// parent is not kept.
int FolderListing::openBelowKept(const WalkRoot& root, std::string_view relative) {
    errno = 0;
    const size_t slash = relative.rfind('/');
    if (slash == std::string_view::npos) return -1;
    const std::string_view parent = relative.substr(0, slash);
    // Newest first: in a depth-first walk the parent is nearly always the
    // folder kept or used last.
    for (size_t i = kept_.size(); i-- > 0;) {
        KeptFolder& k = kept_[i];
        if (k.relative != parent) continue;
        const int fd = openPiece(k.fd, std::string(relative.substr(slash + 1)), root.device());
        const int saved = fd < 0 ? (errno != 0 ? errno : ENOENT) : 0;
        const auto used = kept_.begin() + static_cast<std::ptrdiff_t>(i);
        if (--k.subfoldersLeft == 0) {
            closeQuietly(k.fd);
            kept_.erase(used);
        } else {
            std::rotate(used, used + 1, kept_.end());  // now the one used last
        }
        errno = saved;
        return fd;
    }
    return -1;
}

bool FolderListing::open(const WalkRoot& root, std::string_view relative, long& error) {
    close();
    if (!root.isOpen()) {
        error = EBADF;
        return false;
    }
    if (keptRoot_ != root.serial()) {
        closeKept();
        keptRoot_ = root.serial();
    }
    int fd = openBelowKept(root, relative);
    if (fd >= 0 || errno != 0) {
        // Opened from its parent, or refused there.
    } else if (relative.empty()) {
        fd = ::openat(root.descriptor(), ".", kOpenFlags);
    } else {
        // Open piece by piece so that a path of any length works; each piece
        // ends at a '/' (a single name is at most 255 bytes).
        int dirfd = root.descriptor();
        size_t start = 0;
        while (start < relative.size()) {
            size_t end = relative.size();
            if (end - start > kMaxPieceBytes) {
                end = relative.rfind('/', start + kMaxPieceBytes);
                if (end == std::string_view::npos || end <= start) end = relative.size();
            }
            const int next = openPiece(dirfd, std::string(relative.substr(start, end - start)), root.device());
            const int saved = errno;
            if (dirfd != root.descriptor()) ::close(dirfd);
            if (next < 0) {
                errno = saved;
                dirfd = -1;
                break;
            }
            dirfd = next;
            start = end + 1;
        }
        fd = dirfd == root.descriptor() ? -1 : dirfd;
    }
    if (fd < 0) {
        error = errno != 0 ? errno : ENOENT;
        return false;
    }
    fd_ = fd;
    fillsFully_ = root.fillsListingsFully();
    relative_.assign(relative);
    return true;
}

bool FolderListing::next(FolderItem& item) {
    if (fd_ < 0) return false;
    if (offset_ >= filled_) {
        const long n = lastRead_ ? 0 : ::getdents64(fd_, buffer_.get(), kListingBufferBytes);
        if (n <= 0) {
            if (n == 0) keepOpen();
            close();
            return false;
        }
        filled_ = static_cast<size_t>(n);
        offset_ = 0;
        lastRead_ = fillsFully_ && filled_ + kLongestRecordBytes <= kListingBufferBytes;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.get() + offset_);
    offset_ += entry->d_reclen;
    item.name = std::string_view(entry->d_name);
    item.inode = entry->d_ino;
    switch (entry->d_type) {
        case DT_DIR: item.kind = ItemKind::Folder; break;
        case DT_LNK: item.kind = ItemKind::Link; break;
        case DT_UNKNOWN: {
            // Some file systems do not fill in the type: ask for this one item.
            struct stat st {};
            if (::fstatat(fd_, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                item.kind = ItemKind::Other;
            } else if (S_ISDIR(st.st_mode)) {
                item.kind = ItemKind::Folder;
            } else if (S_ISLNK(st.st_mode)) {
                item.kind = ItemKind::Link;
            } else {
                item.kind = ItemKind::Other;
            }
            break;
        }
        default: item.kind = ItemKind::Other; break;
    }
    if (item.kind == ItemKind::Folder && item.name != "." && item.name != "..") ++subfolders_;
    return true;
}

}  // namespace sorvanta::platform
