/*
 * Feeds hand-written mount tables in mountinfo format to the drive code and checks the lettered
 * drives that come out, then the letter that sample paths belong to. Questions about devices go
 * through the BlockDevices interface: the table tests answer them from DeviceTable's fixed maps,
 * so their results do not depend on the machine's disks. SystemBlockDevices, which answers from
 * sysfs and udev, is tested against a tree built in a temporary directory. The last test alone
 * asks the running system, and expects no more of it than a root drive at C.
 */
#include "platform/drives.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>

#include "platform/text_encoding.h"
#include "support/temp_dir.h"

namespace sorvanta::platform {
namespace {

// The block devices of the mount tables below, from a table.
class DeviceTable final : public BlockDevices {
public:
    // A source missing from the map gives no device: /tmp/disk.img and tank/data in the tables
    // below get nullopt, and the expected rows show which type is then chosen without one.
    std::optional<BlockDevice> deviceOf(const std::string& source) const override {
        const auto it = devices.find(source);
        if (it == devices.end()) return std::nullopt;
        return it->second;
    }
    // Looked up by number alone. A btrfs mount numbered 0:41 is therefore found removable only
    // through its source: /dev/sdc1 maps to 8:33, which is in the set, while 0:41 is not.
    bool isRemovable(BlockDevice d) const override { return removable.count({d.major, d.minor}) != 0; }
    // The source name is ignored; only 8:81, the number of /dev/sdf1, counts as NTFS. A fuseblk
    // mount of /dev/sdg1, 8:97, therefore keeps the type it was mounted with.
    bool holdsNtfs(BlockDevice d, const std::string&) const override { return ntfs.count({d.major, d.minor}) != 0; }

    std::map<std::string, BlockDevice> devices{{"/dev/sda1", {8, 1}},   {"/dev/sda2", {8, 2}},
                                               {"/dev/sdb1", {8, 17}},  {"/dev/sdc1", {8, 33}},
                                               {"/dev/sdd1", {8, 49}},  {"/dev/sdd2", {8, 50}},
                                               {"/dev/sdf1", {8, 81}},  {"/dev/sdg1", {8, 97}},
                                               {"/dev/vda2", {254, 2}}, {"/dev/mapper/home", {253, 1}}};
    std::set<std::pair<unsigned, unsigned>> removable{{8, 17}, {8, 33}};
    std::set<std::pair<unsigned, unsigned>> ntfs{{8, 81}};
};

// One expected drive. leftOut names folders below the root that belong to another drive, and has a
// default so that rows without any can omit it.
struct Drive {
    char16_t letter;
    std::u16string root, fileSystem;
    DriveType type;
    std::vector<std::u16string> leftOut = {};
};

struct TableCase {
    const char* name;
    const char* mountInfo;
    std::vector<Drive> drives;
    // Path arguments and the letters they name (0: no drive).
    std::vector<std::pair<const char*, char16_t>> paths;
};

// In these rows / is C and the other drives follow from D in mount-point order, whatever the order
// of the lines: /b is listed before /a in one table, yet /a becomes the drive. A mountinfo line
// gives the device number third, the folder of the file system that is shown fourth and the mount
// point fifth; the type and source come after the lone dash. Paths match by whole components, so
// /homework is on C although /home is E. Blanks in a mount point are written as the octal escape
// \040.
const TableCase kTables[] = {
    {"everyday machine: pseudo file systems, a bind of the root's disk, a repeated mount, an escaped blank, "
     "network, RAM, removable media and a mount hidden by a later one",
     "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
     "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
     "24 22 0:22 / /sys rw - sysfs sysfs rw\n"
     "25 22 0:5 / /dev rw - devtmpfs udev rw\n"
     "26 22 0:23 / /run rw - tmpfs tmpfs rw\n"
     "27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
     "28 22 8:1 /srv /mnt/bind rw - ext4 /dev/sda1 rw\n"
     "29 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
     "30 22 0:40 / /net/share rw - nfs4 server:/share rw\n"
     "31 22 8:97 / /mnt/win rw - ntfs3 /dev/sdg1 rw\n"
     "32 22 8:2 / /home2 rw - ext4 /dev/sda2 rw\n"
     "33 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
     "34 22 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
     "35 22 8:49 / /data rw - xfs /dev/sdd1 rw\n"
     "36 22 8:50 / /data rw - ext4 /dev/sdd2 rw\n"
     "garbage line\n"
     "37 22 0:50 / relative rw - ext4 x rw\n"
     "38 22 x:1 / /bad rw - ext4 /dev/sda1 rw\n",
     {{u'C', u"/", u"ext4", DriveType::Fixed},
      {u'D', u"/data", u"ext4", DriveType::Fixed},  // the later mount hides the xfs one
      {u'E', u"/home", u"ext4", DriveType::Fixed},  // /home2 shows the same view
      {u'F', u"/media/cd", u"iso9660", DriveType::Cdrom},
      {u'G', u"/media/usb stick", u"vfat", DriveType::Removable},
      {u'H', u"/mnt/win", u"NTFS", DriveType::Fixed},
      {u'I', u"/net/share", u"nfs4", DriveType::Network},
      {u'J', u"/run", u"tmpfs", DriveType::Ramdisk}},
     {{"/", u'C'}, {"/etc/x", u'C'}, {"/home2/me", u'E'}, {"/mnt/bind/x", u'C'}, {"/media/usb stick/a", u'G'},
      {"/proc/1", 0}, {"/snap/core/1/bin", 0}, {"/homework", u'C'}}},
    {"btrfs subvolumes of one file system at / and /home, and a bind of a folder of the root's subvolume",
     "20 1 0:40 /@root / rw - btrfs /dev/vda2 rw,subvolid=256,subvol=/@root\n"
     "21 20 0:40 /@home /home rw - btrfs /dev/vda2 rw,subvolid=257,subvol=/@home\n"
     "22 20 0:40 /@root/var/www /srv/www rw - btrfs /dev/vda2 rw,subvolid=256,subvol=/@root\n",
     {{u'C', u"/", u"btrfs", DriveType::Fixed}, {u'D', u"/home", u"btrfs", DriveType::Fixed}},
     {{"/home/me/a.txt", u'D'}, {"/srv/www/index.html", u'C'}, {"/srv", u'C'}}},
    {"a disk at /mnt/data with folders bound before (/home) and after (/srv/share) it in mount-point order",
     "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
     "21 20 8:17 /home /home rw - ext4 /dev/sdb1 rw\n"
     "22 20 8:17 / /mnt/data rw - ext4 /dev/sdb1 rw\n"
     "23 20 8:17 /home/share /srv/share rw - ext4 /dev/sdb1 rw\n",
     {{u'C', u"/", u"ext4", DriveType::Fixed}, {u'D', u"/mnt/data", u"ext4", DriveType::Removable}},
     {{"/home/me", u'D'}, {"/srv/share/x", u'D'}, {"/srv/other", u'C'}, {"/mnt/data", u'D'}}},
    {"the same folder bound twice without its file system: the first mount point is the drive",
     "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
     "21 20 8:33 /x /b rw - ext4 /dev/sdc1 rw\n"
     "22 20 8:33 /x /a rw - ext4 /dev/sdc1 rw\n",
     {{u'C', u"/", u"ext4", DriveType::Fixed}, {u'D', u"/a", u"ext4", DriveType::Removable}},
     {{"/b/y", u'D'}}},
    {"anonymous device numbers: the type comes from the device the source names",
     "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
     "21 20 0:41 / /mnt/b rw - btrfs /dev/sdc1 rw\n"
     "22 20 0:42 / /mnt/bc rw - bcachefs /dev/sdd1:/dev/sdd2 rw\n"
     "23 20 0:43 / /mnt/crypt rw - btrfs /dev/mapper/home rw\n"
     "24 20 0:44 / /mnt/img rw - fuse /tmp/disk.img rw\n"
     "25 20 0:45 / /tank/data rw - zfs tank/data rw\n",
     {{u'C', u"/", u"ext4", DriveType::Fixed},
      {u'D', u"/mnt/b", u"btrfs", DriveType::Removable},
      {u'E', u"/mnt/bc", u"bcachefs", DriveType::Fixed},
      {u'F', u"/mnt/crypt", u"btrfs", DriveType::Fixed},
      {u'G', u"/mnt/img", u"fuse", DriveType::Unknown},
      {u'H', u"/tank/data", u"zfs", DriveType::Fixed}},
     {}},
    {"fuseblk: NTFS where the device carries its signature, else as mounted",
     "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
     "21 20 8:81 / /media/win rw - fuseblk /dev/sdf1 rw,allow_other\n"
     "22 20 8:97 / /media/stick rw - fuseblk /dev/sdg1 rw,allow_other\n",
     {{u'C', u"/", u"ext4", DriveType::Fixed},
      {u'D', u"/media/stick", u"fuseblk", DriveType::Fixed},
      {u'E', u"/media/win", u"NTFS", DriveType::Fixed}},
     {}},
    {"the root's subvolume inside a btrfs top level mounted at /mnt/pool: / stays C, the pool leaves it out",
     "20 1 0:40 /@root / rw - btrfs /dev/vda2 rw,subvolid=256,subvol=/@root\n"
     "21 20 0:40 /@home /home rw - btrfs /dev/vda2 rw,subvolid=257,subvol=/@home\n"
     "22 20 0:40 / /mnt/pool rw - btrfs /dev/vda2 rw,subvolid=5,subvol=/\n",
     {{u'C', u"/", u"btrfs", DriveType::Fixed},
      {u'D', u"/mnt/pool", u"btrfs", DriveType::Fixed, {u"/mnt/pool/@root"}}},
     {{"/home/me", u'D'}, {"/mnt/pool/@root/etc", u'C'}, {"/mnt/pool/@home", u'D'}, {"/mnt/pool/@rootx", u'D'}}},
};

TEST(Drives, MountTablesBecomeLetteredDrives) {
    const DeviceTable devices;
    for (const TableCase& c : kTables) {
        SCOPED_TRACE(c.name);
        const auto drives = drivesFromMountInfo(c.mountInfo, devices);
        // Must stop the test on a mismatch, because the loop below uses one index for both lists.
        ASSERT_EQ(drives.size(), c.drives.size());
        for (size_t i = 0; i < drives.size(); ++i) {
            EXPECT_EQ(drives[i].letter, c.drives[i].letter) << i;
            EXPECT_EQ(drives[i].root, c.drives[i].root) << i;
            EXPECT_EQ(drives[i].fileSystem, c.drives[i].fileSystem) << i;
            EXPECT_EQ(drives[i].type, c.drives[i].type) << i;
            EXPECT_EQ(drives[i].leftOut, c.drives[i].leftOut) << i;
        }
        for (const auto& [path, letter] : c.paths) {
            // The lookup works from the same table and devices, so its letters have to agree with
            // the drive list: a path in a bound folder gets the letter of the drive that shows its
            // file system.
            EXPECT_EQ(driveLetterOfPathInMountInfo(c.mountInfo, path, devices), letter) << path;
        }
    }
}

TEST(Drives, AtMostTwentyFourLettersAndEmptyInputGivesNone) {
    const DeviceTable devices;
    std::string table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    for (int i = 0; i < 40; ++i) {
        // Starting the names at 100 keeps them all three digits long, so text order equals number
        // order. Each mount has its own device number, 9:0 to 9:39, so none is folded into another
        // as a second view.
        table += std::to_string(i + 2) + " 1 9:" + std::to_string(i) + " / /m" + std::to_string(100 + i) +
                 " rw - ext4 /dev/md" + std::to_string(i) + " rw\n";
    }
    const auto drives = drivesFromMountInfo(table, devices);
    // 41 mounts compete for the letters C to Z. The root takes C and /m100 to /m122 take D to Z,
    // which leaves 17 mounts without a letter.
    ASSERT_EQ(drives.size(), 24u);
    EXPECT_EQ(drives.back().letter, u'Z');
    // The answer is 0 and not the root's C, although / also contains the path: the file system it
    // lies on has no letter.
    EXPECT_EQ(driveLetterOfPathInMountInfo(table, "/m139/x", devices), 0);  // beyond Z
    EXPECT_TRUE(drivesFromMountInfo("", devices).empty());
    EXPECT_EQ(driveLetterOfPathInMountInfo("", "/x", devices), 0);
}

TEST(Drives, WholeFileSystemOrAFolderOfIt) {
    const char* table =
        "20 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "21 20 8:1 /srv /srv rw - ext4 /dev/sda1 rw\n";
    // The first number of a line is the mount id. Mount 20 shows the folder / of its file system
    // and so all of it, while 21 shows only /srv.
    EXPECT_TRUE(mountShowsWholeFileSystem(table, 20));
    EXPECT_FALSE(mountShowsWholeFileSystem(table, 21));
    // An id that is not in the table gives false.
    EXPECT_FALSE(mountShowsWholeFileSystem(table, 22));
}

// A sysfs and udev tree laid out as the kernel and udev lay them out, for
// the questions about disks under partitions and device-mapper devices.
TEST(Drives, SystemBlockDevicesFollowPartitionsAndDeviceMapperToTheDisks) {
    test::TempDir dir;
    const std::string sys = dir / "sys";
    dir.write("sys/devices/pci/block/sda/removable", "0\n");
    // As in sysfs, a partition's folder lies inside its disk's folder, and only the disk has a
    // removable file, so the answer for sda2 has to come from its parent sda.
    dir.write("sys/devices/pci/block/sda/sda2/partition", "2\n");
    dir.write("sys/devices/usb/block/sdb/removable", "1\n");
    dir.write("sys/devices/usb/block/sdb/sdb1/partition", "1\n");
    dir.mkdir("sys/dev/block");
    for (const char* dm : {"dm-0", "dm-1", "dm-2", "dm-3"}) dir.mkdir(std::string("sys/devices/virtual/block/") + dm + "/slaves");
    // A failed ASSERT leaves only this lambda, not the test, so the checks further down still run.
    // Relative targets are resolved from the folder that holds the link, not from the working
    // directory.
    auto link = [&](const std::string& target, const std::string& at) {
        ASSERT_EQ(::symlink(target.c_str(), (dir / at).c_str()), 0) << at;
    };
    // LVM on the fixed disk; LUKS on the stick; one volume over both; LUKS on dm-1.
    link("../../../../pci/block/sda/sda2", "sys/devices/virtual/block/dm-0/slaves/sda2");
    link("../../../../usb/block/sdb/sdb1", "sys/devices/virtual/block/dm-1/slaves/sdb1");
    link("../../../../usb/block/sdb/sdb1", "sys/devices/virtual/block/dm-2/slaves/sdb1");
    link("../../../../pci/block/sda/sda2", "sys/devices/virtual/block/dm-2/slaves/sda2");
    // This slave is itself a device-mapper device, so the disk is reached only in several steps:
    // dm-3, dm-1, sdb1, sdb.
    link("../../dm-1", "sys/devices/virtual/block/dm-3/slaves/dm-1");
    link("../../devices/pci/block/sda/sda2", "sys/dev/block/8:2");
    link("../../devices/usb/block/sdb", "sys/dev/block/8:16");
    link("../../devices/usb/block/sdb/sdb1", "sys/dev/block/8:17");
    for (int i = 0; i < 4; ++i) {
        link("../../devices/virtual/block/dm-" + std::to_string(i), "sys/dev/block/253:" + std::to_string(i));
    }
    const SystemBlockDevices devices(sys, dir / "udev");
    // 8:16 is a whole disk with its own removable file, and 8:17 a partition on it. 253:2 lies on
    // both disks, and the fixed one is enough to make it not removable. 9:9 has no entry in the
    // tree and counts as fixed.
    const struct {
        BlockDevice device;
        bool removable;
    } cases[] = {{{8, 2}, false}, {{8, 16}, true},  {{8, 17}, true},  {{253, 0}, false},
                 {{253, 1}, true}, {{253, 2}, false}, {{253, 3}, true}, {{9, 9}, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(devices.isRemovable(c.device), c.removable) << c.device.major << ":" << c.device.minor;
    }

    // The boot sector's signature, or udev's record where the device cannot be read.
    const std::string ntfs = dir.write("ntfs.img", std::string("\xEB\x52\x90NTFS    \0\x02", 13));
    // The literal is split before EXFAT because E is a hex digit and would otherwise be read as
    // part of the \x90 escape.
    const std::string exfat = dir.write("exfat.img", std::string("\xEB\x76\x90" "EXFAT   \0\0", 13));
    // Records are named b, then major:minor, and the file-system type stands in the ID_FS_TYPE
    // line among others.
    dir.write("udev/b8:99", "S:disk/by-uuid/X\nE:ID_FS_TYPE=ntfs\nE:ID_FS_USAGE=filesystem\n");
    dir.write("udev/b8:98", "E:ID_FS_TYPE=exfat\n");
    // 8:1 has no udev record, so this answer can come only from the image's boot sector.
    EXPECT_TRUE(devices.holdsNtfs({8, 1}, ntfs));
    EXPECT_FALSE(devices.holdsNtfs({8, 99}, exfat));  // the device itself answers first
    // The same device number as above, but now the path cannot be opened, so the record's ntfs
    // decides.
    EXPECT_TRUE(devices.holdsNtfs({8, 99}, dir / "missing"));
    EXPECT_FALSE(devices.holdsNtfs({8, 98}, dir / "missing"));
    // Neither a readable device nor a record: the answer is no.
    EXPECT_FALSE(devices.holdsNtfs({8, 97}, dir / "missing"));

    EXPECT_FALSE(devices.deviceOf(ntfs));  // a file, not a block device
    // A device node, but a character device, so it gives no block device either.
    EXPECT_FALSE(devices.deviceOf("/dev/null"));
    EXPECT_FALSE(devices.deviceOf("tmpfs"));
}

TEST(Drives, ThisMachineHasARootDrive) {
    // Reads the real mounts, so only what a running Linux system can be expected to have is
    // checked: something mounted at /, which gets the first letter.
    const auto drives = listDriveRoots();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].letter, u'C');
    EXPECT_EQ(drives[0].root, u"/");
    EXPECT_EQ(driveLetterOfPath("/"), u'C');
}

}  // namespace
}  // namespace sorvanta::platform
