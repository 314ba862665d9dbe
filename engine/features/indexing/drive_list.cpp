/*
 * Turns the platform's mounted roots into the drive records the engine works with, one record per
 * root and in the order the platform gives them. No state is kept, so a later call asks the
 * platform again.
 */
#include "engine/features/indexing/drive_list.h"

#include "engine/core/ignore_case.h"
#include "platform/volume.h"

namespace sorvanta {

const char16_t* driveTypeWord(platform::DriveType type) {
    switch (type) {
        case platform::DriveType::NoRoot: return u"no-root";
        case platform::DriveType::Removable: return u"removable";
        case platform::DriveType::Fixed: return u"fixed";
        case platform::DriveType::Network: return u"network";
        case platform::DriveType::Cdrom: return u"cdrom";
        case platform::DriveType::Ramdisk: return u"ramdisk";
        // Shares the fallback below with values outside the enumeration.
        case platform::DriveType::Unknown: break;
    }
    return u"unknown";
}

DriveInfo driveInfoOf(const platform::DriveRoot& root) {
    DriveInfo info;
    info.letter.assign(1, root.letter);
    info.path = root.root;
    info.filesystem = root.fileSystem;
    info.driveType = driveTypeWord(root.type);
    info.isNtfs = equalsIgnoreCase(root.fileSystem, u"ntfs");
    // The file system test comes first, so a root that is not NTFS is never probed and gets false.
    info.canOpenVolume = info.isNtfs && platform::probeVolumeAt(root.root);
    info.leftOut = root.leftOut;
    return info;
}

std::vector<DriveInfo> listDrives() {
    std::vector<DriveInfo> drives;
    for (const auto& root : platform::listDriveRoots()) drives.push_back(driveInfoOf(root));
    return drives;
}

}  // namespace sorvanta
