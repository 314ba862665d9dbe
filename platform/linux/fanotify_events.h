// Turning the events of a file-system watch (fanotify, reporting the folder
// and name of each change and the changed item's file handle) into
// change-journal records.
//
// Reference numbers are inode numbers, read from the file handles. Where a
// record is written:
//   created           -> FILE_CREATE        deleted       -> FILE_DELETE
//   moved away        -> RENAME_OLD_NAME    moved here    -> RENAME_NEW_NAME
//   data written      -> DATA_OVERWRITE     attributes    -> BASIC_INFO_CHANGE
//   a file's last link gone (also a file replaced by a rename over it) ->
//                        FILE_DELETE named "." (the name is not known then)
// with FILE_ATTRIBUTE_DIRECTORY for folders. Events on a folder itself
// (named ".") carry nothing the index keeps and are dropped; so is a folder's
// own deletion, which its removal from its parent already reports (and which,
// for a folder replaced by a rename, would come after the new folder took
// its name).
//
// fanotify merges queued events about the same item under the same name, so
// one event can say "moved away" and "moved back" (or "created" and "moved
// away") without saying in which order. Such an event becomes an
// UncertainChange: the watcher looks the name up once the queue is empty and
// records the item under it only if it is still there. A creation among the
// merged changes is always the first of them, so it is recorded where the
// event stands (what is made inside a new folder before it moves on needs the
// folder known). An event that also says "deleted" is a deletion: nothing
// comes after an item's deletion.
//
// Threading: an EventDecoder and a MountDescriptor belong to one thread;
// inodeFromHandle and appendSettledChange are pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sorvanta::platform {

// File-system magic numbers (statfs f_type) whose handle layout is known.
constexpr long kExt4Magic = 0xEF53;  // ext2, ext3 and ext4
constexpr long kTmpfsMagic = 0x01021994;
constexpr long kXfsMagic = 0x58465342;

// The inode number inside a file handle (`handleType` and the `length`
// bytes of f_handle) of a file system with magic `fsMagic`; nothing when the
// layout is not known or the handle is too short for it.
std::optional<uint64_t> inodeFromHandle(long fsMagic, int handleType, const uint8_t* bytes, size_t length);

// A change the event alone cannot settle (see above).
struct UncertainChange {
    std::vector<uint8_t> directoryHandle;  // a struct file_handle: handle_bytes, handle_type, f_handle
    std::string name;                      // the name as the file system spells it
    uint64_t directoryReference = 0;
    uint64_t fileReference = 0;
    bool isDirectory = false;
};

// Appends the record of an uncertain change found settled: the item is still
// under its name (RENAME_NEW_NAME).
void appendSettledChange(const UncertainChange& change, std::vector<uint8_t>& records);

// A folder of a watched file system (its mount point), through which file
// handles of that file system are opened: held open only while events are
// handled, since holding it would keep the file system from unmounting.
// It is opened for reading: opening by handle refuses a descriptor opened
// only as a path (O_PATH), which would settle every uncertain change as
// gone.
class MountDescriptor {
public:
    explicit MountDescriptor(std::string folder) : folder_(std::move(folder)) {}
    ~MountDescriptor() { release(); }
    MountDescriptor(const MountDescriptor&) = delete;
    MountDescriptor& operator=(const MountDescriptor&) = delete;

    // The descriptor, opened on first use; -1 when the folder cannot be opened.
    int get();
    void release();

private:
    std::string folder_;
    int fd_ = -1;
};

// The inode number of the item a file handle (a struct file_handle) names;
// nothing when the item no longer exists.
std::optional<uint64_t> inodeByHandle(MountDescriptor& mount, const uint8_t* fileHandle, size_t bytes);

// Whether an uncertain change is settled with the item still under its name,
// checked now. Without the right to open by handle the name cannot be
// checked: the change then stands as the event said it, which is right
// unless the item went away again.
bool stillThere(MountDescriptor& mount, const UncertainChange& change);

class EventDecoder {
public:
    enum class Status {
        Ok,
        Overflow,     // the event queue overflowed: changes were lost
        Undecodable,  // a malformed event, or a deletion whose item cannot be identified
    };

    // Resolves a file handle (a struct file_handle) of an unknown layout to an
    // inode number; nothing when the item no longer exists.
    using HandleLookup = std::function<std::optional<uint64_t>(const uint8_t* fileHandle, size_t bytes)>;

    EventDecoder(long fsMagic, HandleLookup lookup);

    // Decodes the events of one read, appending packed records (their
    // position and time left 0) to `records` and the unsettled changes to
    // `uncertain`. Stops at the first event that is not Ok.
    Status decode(const uint8_t* events, size_t bytes, std::vector<uint8_t>& records,
                  std::vector<UncertainChange>& uncertain);

private:
    std::optional<uint64_t> inodeOf(const uint8_t* fileHandle, size_t bytes);

    long fsMagic_;
    HandleLookup lookup_;
    std::u16string name_;  // reused for every record
};

}  // namespace sorvanta::platform
