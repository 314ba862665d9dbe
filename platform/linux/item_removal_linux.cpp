/*
 * Removes an item either by handing it to GIO's trash or for good, and reports failures of both
 * ways as errno values. Permanent removal unlinks a non-folder directly; a folder is opened below
 * its parent, emptied depth first and then removed by name from that parent. Steps down go through
 * folder descriptors, so the full path is not looked up again once the parent is open. The first
 * error stops the work, and what was removed before it stays removed.
 */
#include "platform/item_removal.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <vector>

namespace sorvanta::platform {

namespace {

// What has no entry here, a missing error included, becomes EIO, so a failure never yields 0.
long errnoOfGioError(const GError* error) {
    // Error codes are unique only within their domain, so another domain's number must not reach
    // the switch.
    if (error == nullptr || error->domain != G_IO_ERROR) return EIO;
    switch (error->code) {
        case G_IO_ERROR_NOT_FOUND: return ENOENT;
        case G_IO_ERROR_EXISTS: return EEXIST;
        case G_IO_ERROR_IS_DIRECTORY: return EISDIR;
        case G_IO_ERROR_NOT_DIRECTORY: return ENOTDIR;
        case G_IO_ERROR_NOT_EMPTY: return ENOTEMPTY;
        case G_IO_ERROR_FILENAME_TOO_LONG: return ENAMETOOLONG;
        case G_IO_ERROR_INVALID_FILENAME: return EINVAL;
        case G_IO_ERROR_TOO_MANY_LINKS: return ELOOP;
        case G_IO_ERROR_NO_SPACE: return ENOSPC;
        case G_IO_ERROR_INVALID_ARGUMENT: return EINVAL;
        case G_IO_ERROR_PERMISSION_DENIED: return EACCES;
        case G_IO_ERROR_NOT_SUPPORTED: return EOPNOTSUPP;
        case G_IO_ERROR_READ_ONLY: return EROFS;
        case G_IO_ERROR_BUSY: return EBUSY;
        case G_IO_ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case G_IO_ERROR_NOT_MOUNTED: return ENODEV;
        case G_IO_ERROR_CANT_CREATE_BACKUP: return EACCES;
        default: return EIO;
    }
}

// Opens the folder `name` inside `dirfd` for removal: never through a
// symbolic link, never onto another mounted file system.
int openFolderBelow(int dirfd, const char* name) {
    // Zeroed because openat2 refuses a mode without O_CREAT.
    open_how how{};
    how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    how.resolve = RESOLVE_NO_XDEV | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, dirfd, name, &how, sizeof how);
    // ENOSYS means the kernel lacks the call, and EPERM can come from a sandbox's system call
    // filter. Other errors, such as EXDEV for a mount point or ELOOP for a link, are real answers
    // and go to the caller in errno.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
    // Without openat2: O_NOFOLLOW, and the device number for the mount check.
    struct stat parent {};
    if (::fstat(dirfd, &parent) != 0) return -1;
    const int child = ::openat(dirfd, name, static_cast<int>(how.flags));
    if (child < 0) return -1;
    struct stat st {};
    if (::fstat(child, &st) != 0 || st.st_dev != parent.st_dev) {
        ::close(child);
        // Set after close, which may change errno; the caller reads it on seeing -1.
        errno = EXDEV;
        return -1;
    }
    return child;
}

// Removes everything inside the open folder `fd` (closing it); 0 or a code.
long emptyFolder(int fd) {
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        const long code = errno;
        ::close(fd);
        return code;
    }
    // Names first, removal after: removing while reading may skip entries.
    std::vector<std::pair<std::string, bool>> items;
    // readdir returns null both at the end and on an error, and sets errno only for the error,
    // hence cleared before the loop and read after it.
    errno = 0;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems leave the type out of their listings. A link to a folder must not
        // count as a folder here, hence no following.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st {};
            isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        items.emplace_back(name, isFolder);
    }
    long code = errno;
    // Names are resolved against the listing's descriptor, so it stays open throughout; the
    // recursion holds one open per level of depth.
    for (const auto& [name, isFolder] : items) {
        if (code != 0) break;
        if (isFolder) {
            const int child = openFolderBelow(::dirfd(dir), name.c_str());
            if (child < 0) {
                code = errno;
                break;
            }
            code = emptyFolder(child);
            if (code == 0 && ::unlinkat(::dirfd(dir), name.c_str(), AT_REMOVEDIR) != 0) code = errno;
        } else if (::unlinkat(::dirfd(dir), name.c_str(), 0) != 0) {
            code = errno;
        }
    }
    ::closedir(dir);
    return code;
}

}  // namespace

// A link whose target is gone still counts as present.
long itemStatus(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? 0 : errno;
}

RemovalResult moveToTrash(const std::string& path) {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    const gboolean trashed = g_file_trash(file, nullptr, &error);
    g_object_unref(file);
    RemovalResult result;
    if (trashed) {
        result.outcome = RemovalOutcome::Done;
    } else if (error != nullptr && error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        result.outcome = RemovalOutcome::Cancelled;
    } else {
        result.code = errnoOfGioError(error);
    }
    if (error != nullptr) g_error_free(error);
    return result;
}

RemovalResult removePermanently(const std::string& path) {
    RemovalResult result;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        result.code = errno;
        return result;
    }
    // A symbolic link to a folder also lands here: the link goes, its target stays.
    if (!S_ISDIR(st.st_mode)) {
        if (::unlink(path.c_str()) != 0) {
            result.code = errno;
            return result;
        }
        result.outcome = RemovalOutcome::Done;
        return result;
    }
    // A folder: open its parent, then the folder below it with the same
    // rules as every folder inside it.
    std::string parent = path;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    const size_t slash = parent.rfind('/');
    std::string name = slash == std::string::npos ? parent : parent.substr(slash + 1);
    // "/a/b/" gives "/a" and "b", "/b" gives "/" and "b", a bare "b" gives "." and "b"; "/" leaves
    // the name empty and is refused.
    parent = slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : parent.substr(0, slash);
    if (name.empty() || name == "." || name == "..") {
        result.code = EINVAL;
        return result;
    }
    const int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFd < 0) {
        result.code = errno;
        return result;
    }
    long code = 0;
    const int fd = openFolderBelow(parentFd, name.c_str());
    if (fd < 0) {
        code = errno;
    } else {
        // emptyFolder closes fd even when it fails, so only the parent is left to close.
        code = emptyFolder(fd);
        if (code == 0 && ::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) code = errno;
    }
    ::close(parentFd);
    if (code != 0) {
        result.code = code;
        return result;
    }
    result.outcome = RemovalOutcome::Done;
    return result;
}

}  // namespace sorvanta::platform
