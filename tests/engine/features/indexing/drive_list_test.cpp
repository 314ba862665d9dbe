/*
 * Checks drive listing from two sides. Hand-made drive roots go through driveInfoOf, so those
 * results don't depend on the machine; then listDrives and its JSON export run against the real
 * one, where only the first drive's letter and path are fixed.
 */
#include "engine/features/indexing/drive_list.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "sorvanta/engine.h"

namespace sorvanta {
namespace {

TEST(DriveList, MountedFileSystemsBecomeDriveRecords) {
    using platform::DriveType;
    struct Case {
        DriveType type;
        const char16_t* fileSystem;
        const char16_t* word;
        bool isNtfs;
    };
    // The NTFS match takes the whole name: "Ntfs" counts, while "ntfsx" and an empty name don't.
    const Case cases[] = {
        {DriveType::Fixed, u"ext4", u"fixed", false},
        {DriveType::Fixed, u"NTFS", u"fixed", true},
        {DriveType::Removable, u"Ntfs", u"removable", true},  // recognised in any case, kept as reported
        {DriveType::Removable, u"", u"removable", false},     // a slot without a medium
        {DriveType::Network, u"nfs4", u"network", false},
        {DriveType::Cdrom, u"iso9660", u"cdrom", false},
        {DriveType::Ramdisk, u"tmpfs", u"ramdisk", false},
        {DriveType::NoRoot, u"ext4", u"no-root", false},
        {DriveType::Unknown, u"ntfsx", u"unknown", false},
    };
    for (const Case& c : cases) {
        platform::DriveRoot root;
        root.letter = u'F';
        root.root = u"/media/f";
        root.fileSystem = c.fileSystem;
        root.type = c.type;
        const DriveInfo info = driveInfoOf(root);
        EXPECT_EQ(info.letter, u"F");
        EXPECT_EQ(info.path, u"/media/f");
        EXPECT_EQ(info.filesystem, c.fileSystem);
        EXPECT_EQ(info.driveType, c.word);
        EXPECT_EQ(info.isNtfs, c.isNtfs);
        EXPECT_FALSE(info.canOpenVolume);  // the volume layer opens no volume yet
    }
}

// The emptiness check must be fatal, since drives[0] is read right after it.
TEST(DriveList, ThisMachineListsTheRootAsDriveC) {
    const auto drives = listDrives();
    ASSERT_FALSE(drives.empty());
    EXPECT_EQ(drives[0].letter, u"C");
    EXPECT_EQ(drives[0].path, u"/");

    // The caller owns the returned string, so it is copied before being freed. The expected prefix
    // stops at the file system's opening quote because its value varies by machine.
    char* json = vesk_list_drives_json();
    ASSERT_NE(json, nullptr);
    const std::string text = json;
    vesk_free_string(json);
    EXPECT_EQ(text.rfind("[{\"letter\":\"C\",\"path\":\"/\",\"filesystem\":\"", 0), 0u) << text;
    EXPECT_EQ(text.back(), ']');
}

}  // namespace
}  // namespace sorvanta
