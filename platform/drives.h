// The computer's drives: mounted file systems mapped onto drive letters, each
// with its type and file-system name.
//
// Each file system is listed once (bind mounts and repeated mounts of the same
// device are dropped) and pseudo file systems (proc, sysfs, cgroup, overlay,
// squashfs, ...) are not drives. The root file system "/" is always C; the
// others get D, E, ... in the order of their mount points, 24 at most.
//
// Threading: safe from any thread; nothing is cached between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sorvanta::platform {

enum class DriveType { NoRoot, Removable, Fixed, Network, Cdrom, Ramdisk, Unknown };

struct DriveRoot {
    char16_t letter = u'C';
    std::u16string root;        // the mount point: "/", "/home", "/media/usb"
    std::u16string fileSystem;  // the type as mounted ("ext4"); "NTFS" for NTFS mounts
    DriveType type = DriveType::Unknown;
    uint64_t device = 0;        // major:minor of the file system
};

// The drives of this machine, C first. Empty when the mount table cannot be read.
std::vector<DriveRoot> listDriveRoots();

// Builds the drive list from the text of a mountinfo file; `isRemovable`
// answers whether the block device major:minor is a removable medium.
std::vector<DriveRoot> drivesFromMountInfo(std::string_view mountInfo,
                                           const std::function<bool(unsigned, unsigned)>& isRemovable);

}  // namespace sorvanta::platform
