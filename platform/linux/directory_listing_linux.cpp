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

#include "platform/linux/call_batch.h"

namespace sorvanta::platform {

namespace {

// getdents64 fills this many bytes per call: a few hundred names, so a
// folder of ordinary size is read in one or two system calls.
constexpr size_t kListingBufferBytes = 64 * 1024;
// File systems that give the last item of a folder the position "end of
// folder" (the largest 63- or 31-bit position), so that the call that would
// return nothing can be saved: a quarter of a walk's system calls. A read
// that ends early for any other reason (a signal arriving meanwhile makes
// the system return what it has so far) leaves the next item's position
// there instead. Other file systems (network and user-space ones) number
// positions their own way and are read until a call returns nothing.
bool marksEndsOfListings(int fd) {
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

bool isEndPosition(int64_t position) { return position == INT64_MAX || position == INT32_MAX; }

// Folders kept open for opening their subfolders, per listing object: the
// chain of folders above the one being listed, in a depth-first walk.
constexpr size_t kKeptFolders = 24;
// Folders opened ahead of their turn, per listing object: with the kept
// ones, a listing holds at most about 60 descriptors.
constexpr size_t kMaxOpenedAhead = 32;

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

// How openat2 opens a folder: without following any symbolic link and
// without leaving the starting folder's mount.
open_how strictOpening() {
    open_how how{};
    how.flags = kOpenFlags;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    return how;
}
const open_how kStrictOpening = strictOpening();

// Opens `path` (relative, at most kMaxPieceBytes) below `dirfd` that way.
int openPieceStrict(int dirfd, const std::string& path) {
    for (int attempt = 0; attempt < 4; ++attempt) {
        const long fd = ::syscall(SYS_openat2, dirfd, path.c_str(), &kStrictOpening, sizeof kStrictOpening);
        if (fd >= 0) return static_cast<int>(fd);
        if (errno != EAGAIN && errno != EINTR) break;
    }
    return -1;
}

// Whether the folder `fd` lies on the mount of `root`: the same mount id
// where the system reports one (so a btrfs subvolume inside the tree, which
// has a device number of its own, is entered as openat2 enters it), else
// the same device (a bind mount of the same file system is then not noticed).
bool onRootsMount(int fd, const WalkRoot& root) {
    if (root.mountId() != 0) {
        struct statx stx {};
        return ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID) &&
               stx.stx_mnt_id == root.mountId();
    }
    struct stat st {};
    return ::fstat(fd, &st) == 0 && static_cast<unsigned long long>(st.st_dev) == root.device();
}

// The same, one component at a time with O_NOFOLLOW, checking that every
// folder lies on the root's mount.
int openPieceByComponents(int dirfd, std::string_view path, const WalkRoot& root) {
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
        if (!onRootsMount(next, root)) {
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

int openPiece(int dirfd, const std::string& piece, const WalkRoot& root) {
    if (openat2Usable.load(std::memory_order_relaxed)) {
        const int fd = openPieceStrict(dirfd, piece);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return fd;
        openat2Usable.store(false, std::memory_order_relaxed);
    }
    return openPieceByComponents(dirfd, piece, root);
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
    struct statx stx {};
    mountId_ = ::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &stx) == 0 && (stx.stx_mask & STATX_MNT_ID)
                   ? stx.stx_mnt_id
                   : 0;
    fd_ = fd;
    device_ = st.st_dev;
    marksListingEnds_ = marksEndsOfListings(fd);
    serial_ = nextRootSerial.fetch_add(1, std::memory_order_relaxed);
    return true;
}

FolderListing::FolderListing()
    : batch_(std::make_unique<CallBatch>()), buffer_(new unsigned char[kListingBufferBytes]) {}

FolderListing::~FolderListing() { closeAll(); }

void FolderListing::closeAll() {
    finish();
    closeKept();
    batch_->flush();
}

void FolderListing::close() {
    finish();
    batch_->flush();
}

void FolderListing::finish() {
    if (fd_ >= 0) batch_->close(fd_);
    fd_ = -1;
    filled_ = offset_ = 0;
    lastRead_ = false;
    subfolders_ = 0;
    names_.clear();
    nameStarts_.clear();
}

void FolderListing::dropKept(KeptFolder& k) {
    batch_->close(k.fd);
    for (const auto& opened : k.ahead) batch_->close(opened.second);
    openedAhead_ -= k.ahead.size();
    k.ahead.clear();
}

void FolderListing::closeKept() {
    for (KeptFolder& k : kept_) dropKept(k);
    kept_.clear();
}

// Keeps the folder just listed to its end open for its subfolders, closing
// the one used longest ago when there is no room.
void FolderListing::keepOpen() {
    if (subfolders_ == 0 || fd_ < 0) return;
    if (kept_.size() == kKeptFolders) {
        dropKept(kept_.front());
        kept_.erase(kept_.begin());
    }
    KeptFolder k;
    k.relative = relative_;
    k.fd = fd_;
    k.subfoldersLeft = subfolders_;
    if (batching_) {
        k.names.swap(names_);
        k.nameStarts.swap(nameStarts_);
        k.unopened = k.nameStarts.size();
    }
    kept_.push_back(std::move(k));
    fd_ = -1;
}

// The descriptor of `name` if it was opened ahead of its turn, else -1.
int FolderListing::takeOpenedAhead(KeptFolder& k, std::string_view name) {
    for (auto it = k.ahead.begin(); it != k.ahead.end(); ++it) {
        if (std::string_view(k.names.data() + k.nameStarts[it->first]) != name) continue;
        const int fd = it->second;
        k.ahead.erase(it);
        --openedAhead_;
        return fd;
    }
    return -1;
}

// When `name` is the next subfolder of kept folder `keptIndex` a depth-first
// walk asks for (the last one listed that is not opened yet), opens it
// together with the ones listed before it, which such a walk asks for next,
// as many as one batch and the limit of folders opened ahead allow. Its
// descriptor, or -1 when it was not opened this way.
int FolderListing::openBatchFrom(size_t keptIndex, std::string_view name) {
    KeptFolder& k = kept_[keptIndex];
    if (k.unopened == 0) return -1;
    if (std::string_view(k.names.data() + k.nameStarts[k.unopened - 1]) != name) return -1;
    const size_t room = kMaxOpenedAhead - std::min(openedAhead_, kMaxOpenedAhead);
    const size_t count = std::min({CallBatch::kMaxOpens, k.unopened, room + 1});
    const char* names[CallBatch::kMaxOpens];
    for (size_t j = 0; j < count; ++j) names[j] = k.names.data() + k.nameStarts[k.unopened - 1 - j];
    int results[CallBatch::kMaxOpens];
    batch_->openAll(k.fd, names, count, kStrictOpening, results);
    k.unopened -= count;
    for (size_t j = 1; j < count; ++j) {
        // One that failed is opened again when asked for, to report why.
        if (results[j] >= 0) {
            k.ahead.emplace_back(static_cast<uint32_t>(k.unopened + count - 1 - j), results[j]);
            ++openedAhead_;
        }
    }
    return results[0] >= 0 ? results[0] : -1;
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
        const std::string_view name = relative.substr(slash + 1);
        int fd = takeOpenedAhead(k, name);
        if (fd < 0 && batching_) fd = openBatchFrom(i, name);
        if (fd < 0) fd = openPiece(k.fd, std::string(name), root);
        const int saved = fd < 0 ? (errno != 0 ? errno : ENOENT) : 0;
        const auto used = kept_.begin() + static_cast<std::ptrdiff_t>(i);
        if (--k.subfoldersLeft == 0) {
            dropKept(k);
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
    finish();
    if (!root.isOpen()) {
        error = EBADF;
        return false;
    }
    // Batches open with openat2's rules only, never by the fallback that
    // checks devices.
    batching_ = openat2Usable.load(std::memory_order_relaxed) && batch_->usable();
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
            const int next = openPiece(dirfd, std::string(relative.substr(start, end - start)), root);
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
    marksEnds_ = root.marksListingEnds();
    relative_.assign(relative);
    return true;
}

bool FolderListing::next(FolderItem& item) {
    if (fd_ < 0) return false;
    if (offset_ >= filled_) {
        const long n = lastRead_ ? 0 : ::getdents64(fd_, buffer_.get(), kListingBufferBytes);
        if (n <= 0) {
            if (n == 0) keepOpen();
            finish();
            return false;
        }
        filled_ = static_cast<size_t>(n);
        offset_ = 0;
    }
    const auto* entry = reinterpret_cast<const struct dirent64*>(buffer_.get() + offset_);
    offset_ += entry->d_reclen;
    if (offset_ >= filled_) lastRead_ = marksEnds_ && isEndPosition(entry->d_off);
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
    if (item.kind == ItemKind::Folder && item.name != "." && item.name != "..") {
        ++subfolders_;
        if (batching_) {
            nameStarts_.push_back(static_cast<uint32_t>(names_.size()));
            names_.append(item.name);
            names_.push_back('\0');
        }
    }
    return true;
}

}  // namespace sorvanta::platform
