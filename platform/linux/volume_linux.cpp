// The volume layer on Linux: a fanotify file-system mark is the raw volume,
// a getdents64 listing of the file system is the record enumeration, and an
// in-process journal fed by the mark's events is the change journal.
#include "platform/volume.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "platform/directory_listing.h"
#include "platform/drives.h"
#include "platform/linux/change_journal.h"
#include "platform/linux/fanotify_events.h"
#include "platform/memory_hints.h"
#include "platform/native_path.h"
#include "platform/text_encoding.h"
#include "platform/worker_threads.h"

namespace sorvanta::platform {

namespace {

constexpr unsigned kWatchFlags = FAN_CLASS_NOTIF | FAN_CLOEXEC | FAN_NONBLOCK | FAN_REPORT_DFID_NAME |
                                 FAN_REPORT_FID | FAN_REPORT_TARGET_FID;
constexpr uint64_t kWatchMask = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_MODIFY | FAN_ATTRIB |
                                FAN_DELETE_SELF | FAN_ONDIR;

// A journal nobody has had open for this long is retired.
constexpr auto kIdleLifetime = std::chrono::seconds(60);
// How often the watch thread looks at an idle queue (and at retirement).
constexpr int kPollMilliseconds = 1000;
// One read of the event queue: a few thousand events, so that a burst is
// drained in few system calls.
constexpr size_t kEventBufferBytes = 256 * 1024;
// Unsettled changes held while the queue never runs empty; past this the
// journal gives up (its readers learn that it changed).
constexpr size_t kUncertainLimit = 65536;

// FILETIME of 1970-01-01.
constexpr int64_t kUnixEpochAsFileTime = 116444736000000000;

#ifndef STATX_MNT_ID_UNIQUE
#define STATX_MNT_ID_UNIQUE 0x00004000U
#endif

int closeQuietly(int fd) {
    if (fd >= 0) ::close(fd);
    return -1;
}

int64_t fileTimeNow() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return kUnixEpochAsFileTime + std::chrono::duration_cast<std::chrono::nanoseconds>(since).count() / 100;
}

int64_t steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

uint64_t newJournalId() {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    uint64_t id = 0;
    while (id == 0) id = generator();
    return id;
}

// One mounted file system. The unique mount id is never reused, so a journal
// of an unmounted file system is never mistaken for one mounted later.
struct FileSystemKey {
    uint64_t mountId = 0;
    uint64_t device = 0;
    auto operator<=>(const FileSystemKey&) const = default;
};

// A journal and the watch that feeds it.
struct WatchedJournal {
    WatchedJournal(uint64_t id, uint64_t maximumSize, uint64_t allocationDelta)
        : journal(id, maximumSize, allocationDelta) {}

    FileSystemKey key;
    std::string mountPoint;
    long fsMagic = 0;
    ChangeJournal journal;
    int watchFd = -1;  // owned by the watch thread once it runs
    std::atomic<int> handles{0};
    std::atomic<int64_t> lastRelease{0};
};

// The journals of this process by file system.
struct JournalRegistry {
    std::mutex mutex;
    std::map<FileSystemKey, std::shared_ptr<WatchedJournal>> journals;
};

// Never destroyed: watch threads may run until the process ends.
JournalRegistry& registry() {
    static auto* instance = new JournalRegistry;
    return *instance;
}

std::shared_ptr<WatchedJournal> findJournal(const FileSystemKey& key) {
    JournalRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.journals.find(key);
    return it == r.journals.end() ? nullptr : it->second;
}

void retire(const std::shared_ptr<WatchedJournal>& watched) {
    watched->journal.end();
    JournalRegistry& r = registry();
    std::lock_guard lock(r.mutex);
    const auto it = r.journals.find(watched->key);
    if (it != r.journals.end() && it->second == watched) r.journals.erase(it);
}

// The watch thread of one journal: drains the event queue into the journal
// without blocking (so that bursts do not overflow the queue), settles
// uncertain changes whenever the queue runs empty, and retires the journal
// when it is left idle or its watch fails.
void watchJournal(std::shared_ptr<WatchedJournal> watched) {
    const int fd = watched->watchFd;
    MountDescriptor mount(watched->mountPoint);
    EventDecoder decoder(watched->fsMagic,
                         [&](const uint8_t* handle, size_t bytes) { return inodeByHandle(mount, handle, bytes); });
    std::unique_ptr<uint64_t[]> events(new uint64_t[kEventBufferBytes / 8]);
    std::vector<uint8_t> records;
    std::vector<UncertainChange> uncertain;
    bool failed = false;
    while (!failed && !watched->journal.ended()) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, kPollMilliseconds);
        if (ready < 0 && errno != EINTR) break;
        for (;;) {
            const ssize_t n = ::read(fd, events.get(), kEventBufferBytes);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno == EAGAIN) break;
            if (n <= 0) {
                failed = true;
                break;
            }
            records.clear();
            const auto status = decoder.decode(reinterpret_cast<const uint8_t*>(events.get()),
                                               static_cast<size_t>(n), records, uncertain);
            watched->journal.append(records.data(), records.size(), fileTimeNow());
            if (status != EventDecoder::Status::Ok || uncertain.size() > kUncertainLimit) {
                failed = true;
                break;
            }
        }
        if (!failed && !uncertain.empty()) {
            // The queue is empty: every event from before this moment is in
            // the journal, so the names can be checked now.
            records.clear();
            for (const UncertainChange& change : uncertain) {
                if (stillThere(mount, change)) appendSettledChange(change, records);
            }
            uncertain.clear();
            watched->journal.append(records.data(), records.size(), fileTimeNow());
        }
        mount.release();
        if (watched->handles.load() == 0 &&
            steadyMilliseconds() - watched->lastRelease.load() >
                std::chrono::duration_cast<std::chrono::milliseconds>(kIdleLifetime).count()) {
            break;
        }
    }
    retire(watched);
    ::close(fd);
}

bool startWatchThread(const std::shared_ptr<WatchedJournal>& watched) {
    try {
        std::thread(watchJournal, watched).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The mount point of `drive`: a letter of the drive list, or an absolute path
// that is a mount point.
bool mountPointOf(std::u16string_view drive, std::u16string& root, long& error) {
    error = ENOENT;
    const auto isLetter = [](char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    if (drive.size() == 1 && isLetter(drive[0])) {
        const char16_t letter = drive[0] >= u'a' ? drive[0] - 32 : drive[0];
        for (const DriveRoot& d : listDriveRoots()) {
            if (d.letter == letter) {
                root = d.root;
                return true;
            }
        }
        return false;
    }
    if (drive.empty() || drive[0] != u'/') return false;
    std::string native;
    if (!nativePath(drive, native)) return false;
    struct statx stx {};
    if (::statx(AT_FDCWD, native.c_str(), 0, STATX_BASIC_STATS, &stx) != 0) {
        error = errno;
        return false;
    }
    if (!(stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) || !(stx.stx_attributes & STATX_ATTR_MOUNT_ROOT)) {
        return false;
    }
    root.assign(drive);
    return true;
}

bool fileSystemKeyOf(const std::string& mountPoint, FileSystemKey& key, long& fsMagic, long& error) {
    struct statx stx {};
    if (::statx(AT_FDCWD, mountPoint.c_str(), 0, STATX_MNT_ID_UNIQUE | STATX_MNT_ID | STATX_INO, &stx) != 0) {
        error = errno;
        return false;
    }
    key.mountId = stx.stx_mnt_id;
    key.device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    struct statfs fs {};
    if (::statfs(mountPoint.c_str(), &fs) != 0) {
        error = errno;
        return false;
    }
    fsMagic = static_cast<long>(fs.f_type);
    return true;
}

// Whether the items under `mountPoint` can be told apart by their inode
// numbers and the watch reports changes of exactly them. Not on btrfs: each
// subvolume numbers its items on its own (every subvolume's root is 256), and
// a walk of a mount passes into subvolumes inside it (the kernel refuses the
// watch on a subvolume's own mount anyway). Not on a mount that shows only a
// folder of its file system (a bind mount): the watch would report changes
// outside it.
bool followable(const std::string& mountPoint, long fsMagic) {
    if (fsMagic == static_cast<long>(BTRFS_SUPER_MAGIC)) return false;
    struct statx stx {};
    if (::statx(AT_FDCWD, mountPoint.c_str(), 0, STATX_MNT_ID, &stx) != 0 || !(stx.stx_mask & STATX_MNT_ID)) {
        return false;
    }
    return mountShowsWholeFileSystem(stx.stx_mnt_id);
}

// Whether `mountPoint` still shows the file system of `key`; ENODEV when it
// shows another one.
bool stillMounted(const std::string& mountPoint, const FileSystemKey& key, long& error) {
    struct statx stx {};
    if (::statx(AT_FDCWD, mountPoint.c_str(), 0, STATX_MNT_ID_UNIQUE | STATX_MNT_ID, &stx) != 0) {
        error = errno;
        return false;
    }
    if (stx.stx_mnt_id != key.mountId) {
        error = ENODEV;
        return false;
    }
    return true;
}

// `bytes` (a name as the file system spells it) in UTF-16: an ASCII name,
// nearly every one, unit for byte; any other decoded.
void widenName(std::string_view bytes, std::u16string& out) {
    out.resize(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (byte >= 0x80) {
            out.clear();
            appendUtf8AsUtf16(bytes, out);
            return;
        }
        out[i] = byte;
    }
}

// Records of listed folders, waiting to be handed out. Every record is
// written in full (padding included) right after its room is made, so a
// block grows without zeroing. Blocks are whole large pages: tens of
// megabytes of records pass through them, and in small pages each 4 KiB
// would cost a fault of its own.
using RecordBlock = std::vector<uint8_t, UninitialisedAllocator<uint8_t, LargePageAllocator>>;

// The record enumeration: the file system's folders listed by the calling
// thread and a few helpers at once (the listing's system calls are most of
// the time), each folder's records written as one block. The blocks come out
// in whatever order they are finished: the enumeration promises no order,
// and its reader needs none.
class Enumeration {
public:
    ~Enumeration() { stop(); }

    // Starts over from the folder `rootInode` at the root of `walkRoot`.
    void start(const std::string& mountPoint, uint64_t rootInode, long& error) {
        stop();
        active_ = false;
        if (!root_.open(mountPoint, error)) return;
        shared_ = std::make_unique<Shared>();
        shared_->pending.push_back(Folder{std::string(), rootInode});
        current_.clear();
        current_.reserve(kLargePageBytes);  // the caller lists into it too
        consumed_ = 0;
        next_ = 0;
        active_ = true;
        const unsigned cores = std::thread::hardware_concurrency();
        const unsigned helpers = std::min(cores == 0 ? 0u : cores - 1, kMaxHelpers);
        // Fewer helpers than asked for list the same records, a little
        // later: the caller lists folders too. A helper that fails hands its
        // exception to the caller's next fill(), which would otherwise wait
        // for the folders it held.
        helpers_.start(helpers, [this](size_t) {
            try {
                help();
            } catch (...) {
                {
                    std::lock_guard lock(shared_->mutex);
                    if (!shared_->failure) shared_->failure = std::current_exception();
                }
                shared_->changed.notify_all();
            }
        });
    }

    // Ends the enumeration and its helpers.
    void stop() {
        if (shared_) {
            {
                std::lock_guard lock(shared_->mutex);
                shared_->stopped = true;
            }
            shared_->changed.notify_all();
        }
        (void)helpers_.join();  // their failures are handed over through shared_
        shared_.reset();
        callerLister_.listing.closeAll();  // no folder stays open with the handle
        active_ = false;
    }

    bool active() const { return active_; }
    uint64_t next() const { return next_; }

    // Fills `buffer` after its leading 8 bytes with whole records; returns
    // the bytes used (8 when the enumeration is done), or 0 when the next
    // record does not fit in an empty buffer. Rethrows what ended a helper.
    size_t fill(uint8_t* buffer, size_t capacity) {
        size_t written = usn::kLeadingBytes;
        Lister& lister = callerLister_;
        for (;;) {
            // Whole records of the block in hand, as many as fit.
            while (consumed_ < current_.size()) {
                const size_t length = usn::load32(current_.data() + consumed_);
                if (length > capacity - written) return written == usn::kLeadingBytes ? 0 : finish(buffer, written);
                std::memcpy(buffer + written, current_.data() + consumed_, length);
                written += length;
                consumed_ += length;
            }
            current_.clear();
            consumed_ = 0;
            std::unique_lock lock(shared_->mutex);
            if (shared_->failure) std::rethrow_exception(shared_->failure);
            if (!shared_->done.empty()) {
                // Blocks go round: the emptied one goes back for a helper.
                shared_->spare.push_back(std::move(current_));
                current_ = std::move(shared_->done.front());
                shared_->done.pop_front();
                shared_->doneBytes -= current_.size();
                if (shared_->waiting > 0) shared_->changed.notify_all();
                continue;
            }
            if (!shared_->pending.empty()) {
                // Nothing finished yet: list a folder here too.
                listNextFolder(lock, lister, current_, false);
                if (shared_->waiting > 0) shared_->changed.notify_all();
                continue;
            }
            if (shared_->busy == 0) break;  // every folder listed, every block taken
            ++shared_->waiting;
            shared_->changed.wait(lock);
            --shared_->waiting;
        }
        if (written == usn::kLeadingBytes) active_ = false;
        return written == usn::kLeadingBytes ? written : finish(buffer, written);
    }

private:
    // A folder still to list: its path below the mount point, as the file
    // system spells it, and its inode.
    struct Folder {
        std::string relative;
        uint64_t inode = 0;
    };

    // What one listing thread keeps between folders.
    struct Lister {
        FolderListing listing;
        std::vector<Folder> found;
        std::u16string name;
        // A helper lists the subfolders it found itself, depth first: its
        // listing keeps their parents open, so that they open by their names
        // alone. It counts as busy while it holds any.
        std::deque<Folder> own;

        // Writes the records of one folder to `block` (appending); its
        // subfolders go to `found`. A folder that cannot be listed (vanished,
        // denied, another mount) is left out, as the walk leaves it out.
        void list(const WalkRoot& root, const Folder& folder, RecordBlock& block) {
            long ignored = 0;
            if (!listing.open(root, folder.relative, ignored)) return;
            FolderItem item;
            while (listing.next(item)) {
                if (item.name == "." || item.name == "..") continue;
                usn::RecordFields fields;
                fields.fileReference = item.inode;
                fields.parentReference = folder.inode;
                fields.attributes = item.kind == ItemKind::Folder ? usn::kAttributeDirectory
                                    : item.kind == ItemKind::Link ? usn::kAttributeReparsePoint
                                                                  : usn::kAttributeNormal;
                if (item.kind == ItemKind::Folder) {
                    Folder child;
                    child.relative.reserve(folder.relative.size() + 1 + item.name.size());
                    child.relative = folder.relative;
                    if (!child.relative.empty()) child.relative.push_back('/');
                    child.relative.append(item.name);
                    child.inode = item.inode;
                    found.push_back(std::move(child));
                }
                widenName(item.name, name);
                const size_t at = block.size();
                block.resize(at + usn::recordLength(name.size()));
                block.resize(at + usn::writeRecord(block.data() + at, block.size() - at, fields, name));
            }
        }
    };

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<Folder> pending;
        size_t busy = 0;  // folders being listed
        std::deque<RecordBlock> done;
        size_t doneBytes = 0;
        std::vector<RecordBlock> spare;  // emptied blocks, capacity kept
        size_t waiting = 0;                        // threads waiting for a change
        bool stopped = false;
        std::exception_ptr failure;  // what ended a helper, first only
    };

    // Helpers run ahead of the reader by at most this many bytes of records.
    static constexpr size_t kAheadBytes = 16 * 1024 * 1024;
    static constexpr unsigned kMaxHelpers = 3;
    // A block is handed over once it holds this much; its room is a large
    // page, so a folder's records rarely make it grow.
    static constexpr size_t kBlockBytes = kLargePageBytes / 2;

    size_t finish(uint8_t* buffer, size_t written) {
        next_ += 1;
        usn::store64(buffer, next_);
        return written;
    }

    // Takes the last of the lister's own folders or else the next pending
    // one, lists it into `block` with the lock released, and keeps the
    // subfolders found (`keepFound`) or moves them to the shared stack. A
    // lister that keeps folders gives the first of them (the one it would
    // reach last) to the shared stack whenever that runs dry. Called and
    // returns with `lock` held; a folder is pending or kept.
    void listNextFolder(std::unique_lock<std::mutex>& lock, Lister& lister, RecordBlock& block, bool keepFound) {
        Folder folder;
        if (!lister.own.empty()) {
            folder = std::move(lister.own.back());
            lister.own.pop_back();
        } else {
            folder = std::move(shared_->pending.back());
            shared_->pending.pop_back();
            ++shared_->busy;
        }
        lock.unlock();
        lister.list(root_, folder, block);
        lock.lock();
        for (auto& found : lister.found) {
            if (keepFound && !shared_->stopped) {
                lister.own.push_back(std::move(found));
            } else {
                shared_->pending.push_back(std::move(found));
            }
        }
        lister.found.clear();
        if (shared_->pending.empty() && lister.own.size() > 1) {
            shared_->pending.push_back(std::move(lister.own.front()));
            lister.own.pop_front();
        }
        if (lister.own.empty()) --shared_->busy;
    }

    // A helper lists folders into a block of its own and hands the block over
    // once it holds kBlockBytes or no folder is left to list, so that the
    // threads meet once per block, not once per folder.
    void help() {
        Lister lister;
        RecordBlock block;
        std::unique_lock lock(shared_->mutex);
        for (;;) {
            const bool canList = (!lister.own.empty() || !shared_->pending.empty()) && shared_->doneBytes < kAheadBytes;
            const bool finished = shared_->pending.empty() && shared_->busy == 0;
            if (shared_->stopped || ((finished || !canList) && !block.empty())) {
                if (!block.empty()) {
                    shared_->doneBytes += block.size();
                    shared_->done.push_back(std::move(block));
                    block = {};
                    if (shared_->waiting > 0) shared_->changed.notify_all();
                }
                if (shared_->stopped || finished) return;
                continue;
            }
            if (finished) return;
            if (!canList) {
                ++shared_->waiting;
                shared_->changed.wait(lock);
                --shared_->waiting;
                continue;
            }
            if (block.capacity() == 0) {
                if (shared_->spare.empty()) {
                    // Room for a whole block at once: grown step by step, it
                    // would be copied to fresh memory every step.
                    block.reserve(kLargePageBytes);
                } else {
                    block = std::move(shared_->spare.back());
                    shared_->spare.pop_back();
                }
            }
            listNextFolder(lock, lister, block, true);
            if (block.size() >= kBlockBytes) {
                shared_->doneBytes += block.size();
                shared_->done.push_back(std::move(block));
                block = {};
            }
            if (shared_->waiting > 0) shared_->changed.notify_all();
        }
    }

    WalkRoot root_;
    std::unique_ptr<Shared> shared_;
    WorkerThreads helpers_;
    Lister callerLister_;
    RecordBlock current_;  // the block being handed out
    size_t consumed_ = 0;
    uint64_t next_ = 0;  // the start number the next call must pass
    bool active_ = false;
};

}  // namespace

struct Volume::State {
    std::u16string root;
    std::string mountPoint;
    FileSystemKey key;
    long fsMagic = 0;
    int watchFd = -1;  // this handle's watch, until a journal takes it over
    std::shared_ptr<WatchedJournal> journal;
    Enumeration enumeration;

    void attach(std::shared_ptr<WatchedJournal> j) {
        if (journal == j) return;
        detach();
        journal = std::move(j);
        if (journal) journal->handles.fetch_add(1);
    }
    void detach() {
        if (!journal) return;
        journal->lastRelease.store(steadyMilliseconds());
        journal->handles.fetch_sub(1);
        journal.reset();
    }
    // The running journal of this file system, if any.
    std::shared_ptr<WatchedJournal> current() {
        if (journal && journal->journal.ended()) detach();
        if (!journal) attach(findJournal(key));
        return journal;
    }
};

Volume::Volume() = default;

Volume::~Volume() { close(); }

bool Volume::isOpen() const { return state_ != nullptr; }

const std::u16string& Volume::rootPath() const {
    static const std::u16string& kNone = *new std::u16string;  // outlives threads still running at exit
    return state_ ? state_->root : kNone;
}

bool Volume::open(std::u16string_view drive, long& error) {
    close();
    auto state = std::make_unique<State>();
    if (!mountPointOf(drive, state->root, error) || !nativePath(state->root, state->mountPoint)) return false;
    // The watch is the right to read the volume: without CAP_SYS_ADMIN
    // fanotify refuses it, as Windows refuses a raw volume without rights.
    const int fd = fanotify_init(kWatchFlags, O_RDONLY | O_LARGEFILE | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    if (fanotify_mark(fd, FAN_MARK_ADD | FAN_MARK_FILESYSTEM, kWatchMask, AT_FDCWD, state->mountPoint.c_str()) != 0) {
        error = errno;
        ::close(fd);
        return false;
    }
    if (!fileSystemKeyOf(state->mountPoint, state->key, state->fsMagic, error)) {
        ::close(fd);
        return false;
    }
    if (!followable(state->mountPoint, state->fsMagic)) {
        error = EXDEV;
        ::close(fd);
        return false;
    }
    state->watchFd = fd;
    if (auto existing = findJournal(state->key)) {
        // The file system already has its journal (and watch).
        state->attach(std::move(existing));
        state->watchFd = closeQuietly(state->watchFd);
    }
    state_ = std::move(state);
    return true;
}

void Volume::close() {
    if (!state_) return;
    state_->detach();
    closeQuietly(state_->watchFd);
    state_.reset();
}

RootStatus Volume::readRootReference(uint64_t& frn) {
    if (!state_) return RootStatus::NotOpened;
    const int fd = ::open(state_->mountPoint.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return RootStatus::NotOpened;
    struct stat st {};
    const bool ok = ::fstat(fd, &st) == 0;
    ::close(fd);
    if (!ok) return RootStatus::NotRead;
    frn = st.st_ino;
    return RootStatus::Ok;
}

VolumeStatus Volume::queryJournal(usn::JournalData& out, long& error) {
    if (!state_) {
        error = EBADF;
        return VolumeStatus::Failed;
    }
    const auto journal = state_->current();
    if (!journal) return VolumeStatus::NoJournal;
    out = journal->journal.data();
    return VolumeStatus::Ok;
}

void Volume::createJournal(uint64_t maximumSize, uint64_t allocationDelta) {
    if (!state_ || state_->current() || state_->watchFd < 0) return;
    auto watched = std::make_shared<WatchedJournal>(newJournalId(), maximumSize, allocationDelta);
    watched->key = state_->key;
    watched->mountPoint = state_->mountPoint;
    watched->fsMagic = state_->fsMagic;
    watched->watchFd = state_->watchFd;
    watched->lastRelease.store(steadyMilliseconds());
    {
        JournalRegistry& r = registry();
        std::lock_guard lock(r.mutex);
        auto& slot = r.journals[state_->key];
        if (slot) {
            // Another handle created it first.
            state_->attach(slot);
            return;
        }
        slot = watched;
    }
    if (!startWatchThread(watched)) {
        retire(watched);
        return;
    }
    state_->watchFd = -1;  // the watch thread owns it now
    state_->attach(std::move(watched));
}

VolumeStatus Volume::readJournal(const usn::JournalReadInput& input, uint8_t* buffer, size_t capacity,
                                 size_t& bytesReturned, long& error) {
    bytesReturned = 0;
    if (!state_) {
        error = EBADF;
        return VolumeStatus::Failed;
    }
    // A file system unmounted since the volume was opened has no more
    // changes to give: its mount point shows another one now, or nothing.
    if (!stillMounted(state_->mountPoint, state_->key, error)) return VolumeStatus::Failed;
    const auto journal = state_->current();
    if (!journal) return VolumeStatus::JournalChanged;
    switch (journal->journal.read(input.startUsn, input.usnJournalId, buffer, capacity, bytesReturned)) {
        case ChangeJournal::ReadStatus::Ok: return VolumeStatus::Ok;
        case ChangeJournal::ReadStatus::Changed: return VolumeStatus::JournalChanged;
        case ChangeJournal::ReadStatus::BufferTooSmall: break;
    }
    error = ENOBUFS;
    return VolumeStatus::Failed;
}

VolumeStatus Volume::enumerateRecords(const usn::EnumerationInput& input, uint8_t* buffer, size_t capacity,
                                      size_t& bytesReturned, long& error) {
    bytesReturned = 0;
    if (!state_) {
        error = EBADF;
        return VolumeStatus::Failed;
    }
    Enumeration& e = state_->enumeration;
    if (capacity < usn::kLeadingBytes) {
        error = ENOBUFS;
        return VolumeStatus::Failed;
    }
    if (input.startFileReferenceNumber == 0) {
        uint64_t rootInode = 0;
        error = 0;
        if (readRootReference(rootInode) != RootStatus::Ok) error = ENOENT;
        if (error == 0) e.start(state_->mountPoint, rootInode, error);
        if (!e.active()) {
            if (error == 0) error = ENOENT;
            return VolumeStatus::Failed;
        }
    } else if (!e.active() || input.startFileReferenceNumber != e.next()) {
        error = EINVAL;
        return VolumeStatus::Failed;
    }
    const size_t written = e.fill(buffer, capacity);
    if (written == 0) {
        e.stop();
        error = ENOBUFS;
        return VolumeStatus::Failed;
    }
    if (written == usn::kLeadingBytes) {
        e.stop();
        return VolumeStatus::EndOfData;
    }
    bytesReturned = written;
    return VolumeStatus::Ok;
}

bool probeVolumeAt(std::u16string_view root) {
    Volume volume;
    long error = 0;
    return volume.open(root, error);
}

bool probeVolume(char16_t letter) { return probeVolumeAt(std::u16string_view(&letter, 1)); }

}  // namespace sorvanta::platform
