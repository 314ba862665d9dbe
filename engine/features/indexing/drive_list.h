// The computer's drives as the engine lists them: to clients as the drive-list
// document, and to the all-drives indexing run, which indexes every "fixed" one.
//
// Threading: safe from any thread; touches no engine state.
#pragma once

#include <vector>

#include "engine/features/indexing/drive_info.h"
#include "platform/drives.h"

namespace sorvanta {

// The word a drive type is listed with ("fixed", "removable", ...).
const char16_t* driveTypeWord(platform::DriveType type);

// One mounted drive as listed: isNtfs when the file system's name is "ntfs"
// in any case; canOpenVolume only for NTFS drives whose volume opens.
DriveInfo driveInfoOf(const platform::DriveRoot& root);

// Every drive, C first, in the platform's order. Never fails: an unreadable
// mount table gives an empty list.
std::vector<DriveInfo> listDrives();

}  // namespace sorvanta
