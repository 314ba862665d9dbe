// One drive as the engine lists it.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sorvanta {

struct DriveInfo {
    std::u16string letter;      // one upper-case letter
    std::u16string path;        // the root: the mount point ("/", "/home")
    std::u16string filesystem;  // as mounted ("ext4"; "NTFS" for NTFS mounts); empty when unknown
    std::u16string driveType;   // "fixed", "removable", "network", "cdrom", "ramdisk", "no-root", "unknown"
    bool isNtfs = false;
    bool canOpenVolume = false;
    // Not listed: folders below the root that another drive shows (the root
    // drive's view inside a mount that holds it); the walk does not enter them.
    std::vector<std::u16string> leftOut;
};

// The drives the engine works with (letter, root folder, type): listDrives
// for the exports; tests hand in temporary folders as drives.
using DriveLister = std::function<std::vector<DriveInfo>()>;

}  // namespace sorvanta
