// The computer's drives: mounted file systems mapped onto drive letters, each
// with its type and file-system name.
//
// Which mounts are drives: each mounted view of a file system once. A mount
// shows a view (the folder of its file system it shows, the mount table's
// root field); a mount whose view lies at or inside another mounted view of
// the same file system (a bind mount of a folder, a second mount of the same
// device) is no drive of its own, whichever mount point sorts first: the
// containing view wins, and of equal views "/" or else the first mount
// point. Disjoint views of one file system (btrfs subvolumes mounted at "/"
// and "/home") are separate drives. Pseudo file systems (proc, sysfs,
// cgroup, overlay, squashfs, ...) are not drives. The root "/" is always C;
// the others get D, E, ... in the order of their mount points, 24 at most.
// Where "/" shows a view inside another mounted view (a btrfs top level
// mounted at /mnt/pool holding the root's subvolume), "/" stays C and the
// containing mount is a drive whose walk leaves out the folder C shows.
//
// The type comes from the block device the mount's source names (through
// device-mapper to the disks under it), not from the mount's own device
// number, which is anonymous on btrfs and the like.
//
// Threading: safe from any thread; nothing is cached between calls.
#pragma once

#include <cstdint>
#include <optional>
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
    // Folders below the root that another drive shows (only ever the root
    // drive's view, see above): the walk lists them but does not enter them.
    std::vector<std::u16string> leftOut;
};

// A block device, major:minor.
struct BlockDevice {
    unsigned major = 0;
    unsigned minor = 0;
    bool operator==(const BlockDevice&) const = default;
};

// What the system tells about the block devices behind mounts.
class BlockDevices {
public:
    virtual ~BlockDevices() = default;
    // The block device that a mount source names ("/dev/sda2",
    // "/dev/mapper/home"); none for anything else ("tmpfs", "server:/x").
    virtual std::optional<BlockDevice> deviceOf(const std::string& source) const = 0;
    // Whether the device is a removable medium: a partition asks its disk, a
    // device-mapper device the disks under it (removable when they all are).
    virtual bool isRemovable(BlockDevice device) const = 0;
    // Whether the device holds an NTFS file system (its boot sector's
    // signature); `source` is the device's path from the mount table.
    virtual bool holdsNtfs(BlockDevice device, const std::string& source) const = 0;
};

// The answers of this system: sysfs under `sysRoot`, the devices themselves,
// and udev's records under `udevData` where a device cannot be read.
class SystemBlockDevices final : public BlockDevices {
public:
    explicit SystemBlockDevices(std::string sysRoot = "/sys", std::string udevData = "/run/udev/data");
    std::optional<BlockDevice> deviceOf(const std::string& source) const override;
    bool isRemovable(BlockDevice device) const override;
    bool holdsNtfs(BlockDevice device, const std::string& source) const override;

private:
    std::string sysRoot_;
    std::string udevData_;
};

// The drives of this machine, C first. Empty when the mount table cannot be read.
std::vector<DriveRoot> listDriveRoots();

// Builds the drive list from the text of a mountinfo file.
std::vector<DriveRoot> drivesFromMountInfo(std::string_view mountInfo, const BlockDevices& devices);

// The letter of the drive holding `path` (absolute, native bytes): the mount
// holding it (the longest mount point that is a leading part of it, among
// all mounts, drives or not), then the drive showing that mount's view (the
// drive whose view contains it; the narrowest such view). 0 when no drive
// does (a pseudo file system, a drive beyond Z).
char16_t driveLetterOfPathInMountInfo(std::string_view mountInfo, std::string_view path,
                                      const BlockDevices& devices);
char16_t driveLetterOfPath(std::string_view path);

// Whether the mount with mountinfo id `mountId` shows its whole file system
// (its view is the file system's root folder). False when it is not listed.
bool mountShowsWholeFileSystem(std::string_view mountInfo, uint64_t mountId);
// The same on this machine's mount table.
bool mountShowsWholeFileSystem(uint64_t mountId);

}  // namespace sorvanta::platform
