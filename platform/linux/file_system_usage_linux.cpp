/*
 * Counts the inodes in use on a file system, or gives 0 when the path is not seen to be its mount
 * root.
 */
#include "platform/file_system_usage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

namespace sorvanta::platform {

uint64_t itemsInUseAt(const std::string& mountPoint) {
    struct statx st {};
    if (statx(AT_FDCWD, mountPoint.c_str(), AT_STATX_DONT_SYNC, 0, &st) != 0) return 0;
    if ((st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0 || (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) == 0) {
        return 0;
    }
    struct statvfs fs {};
    // Some file systems report no inode total; free above total would wrap the subtraction.
    if (statvfs(mountPoint.c_str(), &fs) != 0 || fs.f_files == 0 || fs.f_ffree > fs.f_files) return 0;
    return fs.f_files - fs.f_ffree;
}

}  // namespace sorvanta::platform
