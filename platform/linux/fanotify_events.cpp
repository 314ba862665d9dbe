#include "platform/linux/fanotify_events.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "platform/text_encoding.h"
#include "platform/usn_records.h"

namespace sorvanta::platform {

namespace {

// The kernel's structures, read field by field at their fixed offsets so
// that a short or malformed buffer is never read past its end.
constexpr size_t kMetadataBytes = 24;      // struct fanotify_event_metadata
constexpr size_t kInfoHeaderBytes = 4;     // struct fanotify_event_info_header
constexpr size_t kFsidBytes = 8;           // __kernel_fsid_t
constexpr size_t kHandleHeaderBytes = 8;   // struct file_handle without f_handle

template <typename T>
T loadNative(const uint8_t* p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    return value;
}

// One info record of type FID, DFID or DFID_NAME.
struct HandleInfo {
    const uint8_t* handle = nullptr;  // struct file_handle
    size_t handleBytes = 0;           // header + f_handle
    std::string_view name;            // DFID_NAME only
    bool present = false;
};

bool readHandleInfo(const uint8_t* info, size_t length, bool withName, HandleInfo& out) {
    const size_t at = kInfoHeaderBytes + kFsidBytes;
    if (length < at + kHandleHeaderBytes) return false;
    const uint32_t fBytes = loadNative<uint32_t>(info + at);
    if (fBytes > length - at - kHandleHeaderBytes) return false;
    out.handle = info + at;
    out.handleBytes = kHandleHeaderBytes + fBytes;
    out.present = true;
    if (withName) {
        const char* name = reinterpret_cast<const char*>(info + at + out.handleBytes);
        const size_t room = length - at - out.handleBytes;
        out.name = std::string_view(name, strnlen(name, room));
    }
    return true;
}

constexpr uint64_t kDirentEvents = FAN_CREATE | FAN_DELETE | FAN_MOVED_FROM | FAN_MOVED_TO;

uint32_t reasonsOf(uint64_t mask) {
    uint32_t reason = 0;
    if (mask & FAN_CREATE) reason |= usn::kReasonFileCreate;
    if (mask & FAN_DELETE) reason |= usn::kReasonFileDelete;
    if (mask & FAN_MOVED_FROM) reason |= usn::kReasonRenameOldName;
    if (mask & FAN_MOVED_TO) reason |= usn::kReasonRenameNewName;
    if (mask & FAN_MODIFY) reason |= usn::kReasonDataOverwrite;
    if (mask & FAN_ATTRIB) reason |= usn::kReasonBasicInfoChange;
    return reason;
}

void appendRecord(std::vector<uint8_t>& records, const usn::RecordFields& fields, std::u16string_view name) {
    const size_t at = records.size();
    records.resize(at + usn::recordLength(name.size()));
    records.resize(at + usn::writeRecord(records.data() + at, records.size() - at, fields, name));
}

}  // namespace

std::optional<uint64_t> inodeFromHandle(long fsMagic, int handleType, const uint8_t* bytes, size_t length) {
    // FILEID_INO32_GEN (1) and FILEID_INO32_GEN_PARENT (2) start with a
    // 32-bit inode number on ext2/3/4 and XFS; tmpfs uses type 1 for its own
    // layout (generation, then a 64-bit inode number); XFS sets 0x80 for a
    // 64-bit inode number first.
    const auto u32At = [&](size_t at) -> std::optional<uint64_t> {
        if (length < at + 4) return std::nullopt;
        return loadNative<uint32_t>(bytes + at);
    };
    const auto u64At = [&](size_t at) -> std::optional<uint64_t> {
        if (length < at + 8) return std::nullopt;
        return loadNative<uint32_t>(bytes + at) | (static_cast<uint64_t>(loadNative<uint32_t>(bytes + at + 4)) << 32);
    };
    switch (fsMagic) {
        case kExt4Magic:
            if (handleType == 1 || handleType == 2) return u32At(0);
            break;
        case kTmpfsMagic:
            if (handleType == 1) return u64At(4);
            break;
        case kXfsMagic:
            if (handleType == 1 || handleType == 2) return u32At(0);
            if (handleType == 0x81 || handleType == 0x82) return u64At(0);
            break;
        default: break;
    }
    return std::nullopt;
}

void appendSettledChange(const UncertainChange& change, std::vector<uint8_t>& records) {
    usn::RecordFields fields;
    fields.fileReference = change.fileReference;
    fields.parentReference = change.directoryReference;
    fields.reason = usn::kReasonRenameNewName;
    fields.attributes = change.isDirectory ? usn::kAttributeDirectory : usn::kAttributeNormal;
    appendRecord(records, fields, utf8ToUtf16(change.name));
}

int MountDescriptor::get() {
    if (fd_ < 0) fd_ = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd_;
}

void MountDescriptor::release() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

namespace {

// Opens the item of a struct file_handle (copied, since the call wants it
// writable and aligned).
int openHandle(int mountFd, const uint8_t* handle, size_t bytes, int flags) {
    std::vector<uint64_t> copy((bytes + 7) / 8);
    std::memcpy(copy.data(), handle, bytes);
    return ::open_by_handle_at(mountFd, reinterpret_cast<struct file_handle*>(copy.data()), flags | O_CLOEXEC);
}

}  // namespace

std::optional<uint64_t> inodeByHandle(MountDescriptor& mount, const uint8_t* fileHandle, size_t bytes) {
    const int mountFd = mount.get();
    if (mountFd < 0) return std::nullopt;
    const int item = openHandle(mountFd, fileHandle, bytes, O_PATH);
    if (item < 0) return std::nullopt;
    struct stat st {};
    const bool ok = ::fstat(item, &st) == 0;
    ::close(item);
    return ok ? std::optional<uint64_t>(st.st_ino) : std::nullopt;
}

bool stillThere(MountDescriptor& mount, const UncertainChange& change) {
    const int mountFd = mount.get();
    if (mountFd < 0) return false;
    const int folder =
        openHandle(mountFd, change.directoryHandle.data(), change.directoryHandle.size(), O_PATH | O_DIRECTORY);
    if (folder < 0) return errno == EPERM;
    struct stat st {};
    const bool there = ::fstatat(folder, change.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                       static_cast<uint64_t>(st.st_ino) == change.fileReference;
    ::close(folder);
    return there;
}

EventDecoder::EventDecoder(long fsMagic, HandleLookup lookup) : fsMagic_(fsMagic), lookup_(std::move(lookup)) {}

std::optional<uint64_t> EventDecoder::inodeOf(const uint8_t* fileHandle, size_t bytes) {
    if (bytes < kHandleHeaderBytes) return std::nullopt;
    const int type = loadNative<int32_t>(fileHandle + 4);
    if (auto inode = inodeFromHandle(fsMagic_, type, fileHandle + kHandleHeaderBytes, bytes - kHandleHeaderBytes)) {
        return inode;
    }
    return lookup_ ? lookup_(fileHandle, bytes) : std::nullopt;
}

EventDecoder::Status EventDecoder::decode(const uint8_t* events, size_t bytes, std::vector<uint8_t>& records,
                                          std::vector<UncertainChange>& uncertain) {
    size_t offset = 0;
    while (bytes - offset >= kMetadataBytes) {
        const uint8_t* event = events + offset;
        const uint32_t eventLength = loadNative<uint32_t>(event);
        const uint8_t version = event[4];
        const uint16_t metadataLength = loadNative<uint16_t>(event + 6);
        const uint64_t mask = loadNative<uint64_t>(event + 8);
        if (version != FANOTIFY_METADATA_VERSION || metadataLength < kMetadataBytes ||
            eventLength < metadataLength || eventLength > bytes - offset) {
            return Status::Undecodable;
        }
        offset += eventLength;
        if (mask & FAN_Q_OVERFLOW) return Status::Overflow;

        HandleInfo folder, item;
        for (size_t at = metadataLength; eventLength - at >= kInfoHeaderBytes;) {
            const uint8_t* info = event + at;
            const uint8_t type = info[0];
            const uint16_t length = loadNative<uint16_t>(info + 2);
            if (length < kInfoHeaderBytes || length > eventLength - at) return Status::Undecodable;
            at += length;
            if (type == FAN_EVENT_INFO_TYPE_DFID_NAME || type == FAN_EVENT_INFO_TYPE_DFID) {
                if (!readHandleInfo(info, length, type == FAN_EVENT_INFO_TYPE_DFID_NAME, folder)) {
                    return Status::Undecodable;
                }
            } else if (type == FAN_EVENT_INFO_TYPE_FID) {
                if (!readHandleInfo(info, length, false, item)) return Status::Undecodable;
            }
        }

        const bool isDirectory = (mask & FAN_ONDIR) != 0;
        usn::RecordFields fields;
        fields.attributes = isDirectory ? usn::kAttributeDirectory : usn::kAttributeNormal;

        const bool aboutItself = !folder.present || folder.name.empty() || folder.name == "." || folder.name == "..";
        if (aboutItself) {
            // Reports on an item that give none of its names (a folder's
            // own reports name it "."), recorded without a folder so that
            // the item's known names are checked: the item is gone (the only report of
            // a file or an empty folder that a rename replaced), or a file's
            // link count changed (the only report of one of several names
            // of a file that a rename replaced).
            const HandleInfo& self = item.present || folder.name != "." ? item : folder;
            const bool gone = (mask & FAN_DELETE_SELF) != 0;
            const bool linksChanged = (mask & FAN_ATTRIB) != 0 && !isDirectory;
            if (!self.present || !(gone || linksChanged)) continue;
            const auto inode = inodeOf(self.handle, self.handleBytes);
            if (!inode) {
                if (gone) return Status::Undecodable;
                continue;
            }
            fields.fileReference = *inode;
            fields.reason = gone ? usn::kReasonFileDelete : usn::kReasonBasicInfoChange;
            appendRecord(records, fields, u".");
            continue;
        }
        if (!item.present) continue;
        uint32_t reason = reasonsOf(mask);
        if (reason == 0) continue;
        const bool deleted = (reason & usn::kReasonFileDelete) != 0;
        const auto folderInode = inodeOf(folder.handle, folder.handleBytes);
        const auto itemInode = inodeOf(item.handle, item.handleBytes);
        if (!folderInode || !itemInode) {
            // An item that is gone again needs no record, unless the record
            // is its deletion.
            if (deleted) return Status::Undecodable;
            continue;
        }
        const bool wentAway = (mask & FAN_MOVED_FROM) != 0;
        const bool cameHere = (mask & (FAN_MOVED_TO | FAN_CREATE)) != 0;
        if (!deleted && wentAway && cameHere && (mask & kDirentEvents)) {
            UncertainChange change;
            change.directoryHandle.assign(folder.handle, folder.handle + folder.handleBytes);
            change.name.assign(folder.name);
            change.directoryReference = *folderInode;
            change.fileReference = *itemInode;
            change.isDirectory = isDirectory;
            uncertain.push_back(std::move(change));
            // A creation is always the first of the merged changes: recorded
            // where it happened, the folder is known to what is made in it
            // before it moves on.
            if (!(mask & FAN_CREATE)) continue;
            reason &= ~(usn::kReasonRenameOldName | usn::kReasonRenameNewName);
        }
        fields.fileReference = *itemInode;
        fields.parentReference = *folderInode;
        fields.reason = reason;
        name_.clear();
        appendUtf8AsUtf16(folder.name, name_);
        appendRecord(records, fields, name_);
    }
    return Status::Ok;
}

}  // namespace sorvanta::platform
