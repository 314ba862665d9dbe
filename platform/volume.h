// Raw access to a drive's volume: the layer under the volume enumeration and
// the change journal.
//
// On Linux a volume is a mounted file system, named by its drive letter or
// by its mount point. Opening it watches the whole file system (a fanotify
// file-system mark, which needs CAP_SYS_ADMIN); without that right, on a file
// system that cannot be watched (FUSE mounts such as ntfs-3g) or followed
// (btrfs, a mount of only a folder of its file system) or for a folder
// that is not a mount point it fails, and the drive is walked instead.
// Reference numbers are inode numbers. The record enumeration lists the
// file system's folders from its mount point, never entering another mount.
// The change journal is kept in this process, fed by the watch, one per file
// system: it starts when a volume handle creates it and lives while a handle
// is open on it and for a minute after the last one closed, so that an
// enumeration and the live updates that follow it share one journal. Buffers
// come back in the byte layout of platform/usn_records.h.
//
// Threading: probeVolume and probeVolumeAt are safe from any thread. A Volume
// belongs to one thread at a time; separate Volume objects may be used on
// separate threads, on the same file system too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/usn_records.h"

namespace sorvanta::platform {

// Whether the volume of drive `letter` (one upper-case letter) can be opened
// for enumeration and change following, trying the open and closing it at
// once. False when it cannot: no such drive, no rights, or no support for it
// on this system; such a drive is indexed by the directory walk instead.
bool probeVolume(char16_t letter);

// The same for a drive named by its root folder, which must be a mount point.
bool probeVolumeAt(std::u16string_view root);

// How a volume operation ended. The journal's own conditions are named; any
// other failure is Failed with a system error code (errno).
enum class VolumeStatus {
    Ok,
    EndOfData,       // the enumeration has no more records (ERROR_HANDLE_EOF)
    NoJournal,       // the file system has no journal (ERROR_JOURNAL_NOT_ACTIVE)
    JournalChanged,  // the journal was replaced, overflowed, or no longer holds the
                     // position asked for (ERROR_JOURNAL_ENTRY_DELETED and kin)
    Failed,
};

enum class RootStatus { Ok, NotOpened, NotRead };

class Volume {
public:
    Volume();
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // Opens the volume of `drive`: one drive letter, or the absolute path of
    // a mount point (the drive's root). False with the system code in
    // `error` when it cannot be opened: ENOENT when there is no such drive,
    // EPERM without the right to watch a file system, ENODEV for a file
    // system that cannot be watched (FUSE), EXDEV for one whose changes
    // cannot be followed by inode number (btrfs, whose subvolumes number
    // their items each on their own) or a mount showing only a folder of its
    // file system. Closes a volume already open.
    bool open(std::u16string_view drive, long& error);
    bool isOpen() const;
    // The root folder of the open volume (its mount point, "/" for C).
    const std::u16string& rootPath() const;

    // The root folder's reference number (GetFileInformationByHandle on the
    // root): NotOpened when the root cannot be opened, NotRead when its
    // information cannot be read.
    RootStatus readRootReference(uint64_t& frn);

    // The journal's identifier and positions (FSCTL_QUERY_USN_JOURNAL):
    // Ok, NoJournal when the file system has none running, or Failed.
    VolumeStatus queryJournal(usn::JournalData& out, long& error);
    // Starts the journal if none runs (FSCTL_CREATE_USN_JOURNAL): it keeps at
    // least `maximumSize` bytes of records and drops the oldest
    // `allocationDelta` bytes at a time. The result is not reported; a query
    // tells whether a journal runs.
    void createJournal(uint64_t maximumSize, uint64_t allocationDelta);

    // The next records of the enumeration (FSCTL_ENUM_USN_DATA) into
    // `buffer`: the number to pass as the next start first (8 bytes), then
    // whole records, in no particular order (a folder's record may come
    // after those of its items; the folders are listed in parallel). A start of 0 begins the enumeration; any other start
    // must be the number the previous call returned. EndOfData when nothing
    // is left; Failed (EINVAL) for a start that continues nothing, (ENOBUFS)
    // for a buffer too small for one record. LowUsn and HighUsn are not used:
    // the records carry no journal positions.
    VolumeStatus enumerateRecords(const usn::EnumerationInput& input, uint8_t* buffer, size_t capacity,
                                  size_t& bytesReturned, long& error);

    // Reads the journal from input.startUsn (FSCTL_READ_USN_JOURNAL),
    // returning at once: the position after the returned records first (8
    // bytes), then the records (none when nothing is new). JournalChanged
    // when the journal is not the one of input.usnJournalId, has ended (its
    // watch overflowed) or no longer holds the position; Failed (ENOBUFS)
    // for a buffer too small for one record, (ENODEV) once the file system
    // has been unmounted.
    VolumeStatus readJournal(const usn::JournalReadInput& input, uint8_t* buffer, size_t capacity,
                             size_t& bytesReturned, long& error);

    void close();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sorvanta::platform
