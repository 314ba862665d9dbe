// Listing the folders of one mounted file system for the directory walk.
//
// A walk opens its drive root once (WalkRoot) and then lists folders by their
// path relative to that root (FolderListing). Opening refuses what the walk
// must never enter: a symbolic link anywhere on the way, and any other
// mounted file system (a mount point inside the tree, bind mounts included),
// so a folder replaced by a link between listing and opening is not followed.
// Listing reports each item's name and whether it is a folder, a symbolic
// link or anything else, from the directory entry itself: no per-item
// metadata query except on file systems that leave the entry type unknown.
//
// Names are the bytes the file system holds, not necessarily UTF-8.
//
// Threading: one object belongs to one thread at a time; separate objects
// may be used on separate threads.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvanta::platform {

class CallBatch;

enum class ItemKind : unsigned char { Folder, Link, Other };

struct FolderItem {
    std::string_view name;  // valid until the next call to next() or close()
    ItemKind kind = ItemKind::Other;
    uint64_t inode = 0;  // the item's inode number as the folder lists it (d_ino)
};

class WalkRoot {
public:
    WalkRoot() = default;
    ~WalkRoot();
    WalkRoot(const WalkRoot&) = delete;
    WalkRoot& operator=(const WalkRoot&) = delete;

    // Opens the folder `path` (absolute, native bytes) as the walk's root,
    // following links in `path` itself. False with the system code in `error`
    // when it does not exist, is not a folder or cannot be opened.
    bool open(const std::string& path, long& error);
    bool isOpen() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    // The root's mount id (0 when the system does not tell) and device
    // number, for the fallback mount check.
    uint64_t mountId() const { return mountId_; }
    unsigned long long device() const { return device_; }
    // True when the file system marks the last item of a folder's listing
    // (its position is "end of folder"), so that the listing ends there
    // without a read that returns nothing.
    bool marksListingEnds() const { return marksListingEnds_; }
    // Tells one opening of a root from any other.
    uint64_t serial() const { return serial_; }

private:
    int fd_ = -1;
    uint64_t mountId_ = 0;
    unsigned long long device_ = 0;
    bool marksListingEnds_ = false;
    uint64_t serial_ = 0;
};

class FolderListing {
public:
    FolderListing();
    ~FolderListing();
    FolderListing(const FolderListing&) = delete;
    FolderListing& operator=(const FolderListing&) = delete;

    // Starts listing the folder at `relative` below `root`: components joined
    // by '/', no leading '/'; "" is the root itself. Any length works (long
    // paths are opened piece by piece). False with the system code in
    // `error` when it cannot be listed: vanished, not a folder, access
    // denied, a symbolic link on the way (ELOOP) or another file system on
    // the way (EXDEV). Closes any listing in progress first.
    //
    // A folder listed to its end stays open while subfolders it listed are
    // still to be opened (a few such folders at most): a subfolder is then
    // opened from it by its name alone instead of by its whole path. Where
    // the system can make several calls at once, opening one such subfolder
    // also opens the next few a depth-first walk asks for (the ones listed
    // before it), and folders are closed a few at a time: a folder opened
    // ahead is listed as it was when opened.
    bool open(const WalkRoot& root, std::string_view relative, long& error);
    // The next item, "." and ".." included. False at the end of the listing,
    // and when reading the folder fails part way (the rest is left out).
    bool next(FolderItem& item);
    void close();
    // close(), and closes the folders kept open too.
    void closeAll();

private:
    struct KeptFolder {
        std::string relative;
        int fd = -1;
        size_t subfoldersLeft = 0;  // listed, not opened from it yet
        // When opening in batches: the names of its subfolders in listing
        // order, each ending in '\0', where each starts, how many (from the
        // first) are not opened yet, and those opened ahead of their turn
        // (name index, descriptor).
        std::string names;
        std::vector<uint32_t> nameStarts;
        size_t unopened = 0;
        std::vector<std::pair<uint32_t, int>> ahead;
    };
    int openBelowKept(const WalkRoot& root, std::string_view relative);
    int takeOpenedAhead(KeptFolder& k, std::string_view name);
    int openBatchFrom(size_t keptIndex, std::string_view name);
    void keepOpen();
    void dropKept(KeptFolder& k);
    void closeKept();
    // Ends the listing in progress; its folder is closed with the next batch.
    void finish();

    std::vector<KeptFolder> kept_;  // the one used longest ago first
    uint64_t keptRoot_ = 0;          // the serial of the root they lie in
    std::unique_ptr<CallBatch> batch_;
    bool batching_ = false;          // opening and closing in batches
    size_t openedAhead_ = 0;         // descriptors in the kept folders' `ahead`
    std::string relative_;   // of the listing in progress
    size_t subfolders_ = 0;  // listed so far in it
    std::string names_;                // their names, while batching
    std::vector<uint32_t> nameStarts_;
    int fd_ = -1;
    std::unique_ptr<unsigned char[]> buffer_;
    size_t filled_ = 0;
    size_t offset_ = 0;
    bool lastRead_ = false;        // the items in the buffer end the folder
    bool marksEnds_ = false;       // the root's marksListingEnds()
};

}  // namespace sorvanta::platform
