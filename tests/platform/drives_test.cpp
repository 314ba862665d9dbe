#include "platform/drives.h"

#include <gtest/gtest.h>

namespace sorvanta::platform {
namespace {

// A trimmed mount table with the cases that matter: pseudo file systems, a
// bind mount of the root's device, a repeated mount, an escaped blank, network,
// RAM and removable media, and a mount hidden by a later one.
constexpr const char* kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "24 22 0:22 / /sys rw - sysfs sysfs rw\n"
    "25 22 0:5 / /dev rw - devtmpfs udev rw\n"
    "26 22 0:23 / /run rw - tmpfs tmpfs rw\n"
    "27 22 8:2 / /home rw - ext4 /dev/sda2 rw\n"
    "28 22 8:1 /srv /mnt/bind rw - ext4 /dev/sda1 rw\n"
    "29 22 8:17 / /media/usb\\040stick rw - vfat /dev/sdb1 rw\n"
    "30 22 0:40 / /net/share rw - nfs4 server:/share rw\n"
    "31 22 8:33 / /mnt/win rw - ntfs3 /dev/sdc1 rw\n"
    "32 22 8:2 / /home2 rw - ext4 /dev/sda2 rw\n"
    "33 22 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "34 22 11:0 / /media/cd ro - iso9660 /dev/sr0 ro\n"
    "35 22 8:49 / /data rw - xfs /dev/sdd1 rw\n"
    "36 22 8:50 / /data rw - ext4 /dev/sdd2 rw\n"
    "garbage line\n"
    "37 22 0:50 / relative rw - ext4 x rw\n";

TEST(Drives, MountTableBecomesLetteredDrives) {
    const auto drives = drivesFromMountInfo(kMountInfo, [](unsigned major, unsigned minor) {
        return major == 8 && minor == 17;
    });
    struct Expected {
        char16_t letter;
        std::u16string root, fileSystem;
        DriveType type;
    };
    const std::vector<Expected> expected = {
        {u'C', u"/", u"ext4", DriveType::Fixed},
        {u'D', u"/data", u"ext4", DriveType::Fixed},  // the later mount hides the xfs one
        {u'E', u"/home", u"ext4", DriveType::Fixed},
        {u'F', u"/media/cd", u"iso9660", DriveType::Cdrom},
        {u'G', u"/media/usb stick", u"vfat", DriveType::Removable},
        {u'H', u"/mnt/win", u"NTFS", DriveType::Fixed},
        {u'I', u"/net/share", u"nfs4", DriveType::Network},
        {u'J', u"/run", u"tmpfs", DriveType::Ramdisk},
    };
    ASSERT_EQ(drives.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(drives[i].letter, expected[i].letter) << i;
        EXPECT_EQ(drives[i].root, expected[i].root) << i;
        EXPECT_EQ(drives[i].fileSystem, expected[i].fileSystem) << i;
        EXPECT_EQ(drives[i].type, expected[i].type) << i;
    }
}

TEST(Drives, AtMostTwentyFourLettersAndEmptyInputGivesNone) {
    std::string table = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    for (int i = 0; i < 40; ++i) {
        table += std::to_string(i + 2) + " 1 9:" + std::to_string(i) + " / /m" + std::to_string(100 + i) +
                 " rw - ext4 /dev/md" + std::to_string(i) + " rw\n";
    }
    const auto drives = drivesFromMountInfo(table, [](unsigned, unsigned) { return false; });
    ASSERT_EQ(drives.size(), 24u);
    EXPECT_EQ(drives.back().letter, u'Z');
    EXPECT_TRUE(drivesFromMountInfo("", [](unsigned, unsigned) { return false; }).empty());
}

TEST(Drives, ThisMachineHasARootDrive) {
    const auto drives = listDriveRoots();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].letter, u'C');
    EXPECT_EQ(drives[0].root, u"/");
}

}  // namespace
}  // namespace sorvanta::platform
