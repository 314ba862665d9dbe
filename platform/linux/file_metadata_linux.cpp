/*
 * Resets the result, then fills it from one statx call on the converted path. A symbolic link is
 * described itself, so it is neither folder nor regular file.
 */
#include "platform/file_metadata.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <string>

#include "platform/native_path.h"

namespace sorvanta::platform {

bool readFileAttributes(std::u16string_view path, FileAttributes& out) {
    out = FileAttributes{};
    std::string native;
    if (!nativePath(path, native)) return false;
    struct statx sx {};
    if (statx(AT_FDCWD, native.c_str(), AT_SYMLINK_NOFOLLOW,
              STATX_SIZE | STATX_MTIME | STATX_BTIME | STATX_TYPE | STATX_INO | STATX_NLINK, &sx) != 0) {
        return false;
    }
    out.size = sx.stx_size;
    out.modifiedUnix = sx.stx_mtime.tv_sec;
    // Not every file system records a birth time; 0 stands for unknown.
    out.createdUnix = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : 0;
    out.isDirectory = S_ISDIR(sx.stx_mode);
    out.isRegularFile = S_ISREG(sx.stx_mode);
    // Device 8:1 becomes 0x800000001.
    out.device = (static_cast<uint64_t>(sx.stx_dev_major) << 32) | sx.stx_dev_minor;
    out.inode = sx.stx_ino;
    out.linkCount = sx.stx_nlink;
    return true;
}

}  // namespace sorvanta::platform
