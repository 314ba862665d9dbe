// Decoding file-system watch events into journal records, on hand-made
// event buffers in the kernel's layout: which events become which records,
// merged events whose order is unknown, self events, and broken buffers.
// Then settling such merged events by real file handles, in a folder of a
// temporary directory.
#include "platform/linux/fanotify_events.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <tuple>
#include <vector>

#include "engine/features/indexing/journal_records.h"
#include "platform/usn_records.h"
#include "support/temp_dir.h"

namespace sorvanta::platform {
namespace {

template <typename T>
void put(std::vector<uint8_t>& out, T value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof value);
}

// A tmpfs handle: generation, then the 64-bit inode number.
std::vector<uint8_t> tmpfsHandle(uint64_t inode) {
    std::vector<uint8_t> h;
    put<uint32_t>(h, 12);  // handle_bytes
    put<int32_t>(h, 1);    // handle_type
    put<uint32_t>(h, 0xDEADBEEF);
    put<uint64_t>(h, inode);
    return h;
}

struct Info {
    uint8_t type;
    std::vector<uint8_t> handle;
    std::string name;
};

Info folderAndName(uint64_t folder, std::string name) {
    return {FAN_EVENT_INFO_TYPE_DFID_NAME, tmpfsHandle(folder), std::move(name)};
}
Info item(uint64_t inode) { return {FAN_EVENT_INFO_TYPE_FID, tmpfsHandle(inode), {}}; }

void addEvent(std::vector<uint8_t>& out, uint64_t mask, const std::vector<Info>& infos) {
    std::vector<uint8_t> body;
    for (const Info& info : infos) {
        std::vector<uint8_t> record;
        record.push_back(info.type);
        record.push_back(0);
        put<uint16_t>(record, 0);  // length, set below
        put<uint64_t>(record, 0);  // fsid
        record.insert(record.end(), info.handle.begin(), info.handle.end());
        if (info.type == FAN_EVENT_INFO_TYPE_DFID_NAME) {
            record.insert(record.end(), info.name.begin(), info.name.end());
            record.push_back(0);
        }
        while (record.size() % 4) record.push_back(0);
        const auto length = static_cast<uint16_t>(record.size());
        std::memcpy(record.data() + 2, &length, 2);
        body.insert(body.end(), record.begin(), record.end());
    }
    put<uint32_t>(out, static_cast<uint32_t>(24 + body.size()));
    out.push_back(FANOTIFY_METADATA_VERSION);
    out.push_back(0);
    put<uint16_t>(out, 24);
    put<uint64_t>(out, mask);
    put<int32_t>(out, FAN_NOFD);
    put<int32_t>(out, 1234);
    out.insert(out.end(), body.begin(), body.end());
}

struct Decoded {
    EventDecoder::Status status;
    std::vector<JournalChange> changes;
    std::vector<UncertainChange> uncertain;
};

Decoded decode(const std::vector<uint8_t>& events, long magic = kTmpfsMagic,
               EventDecoder::HandleLookup lookup = nullptr) {
    EventDecoder decoder(magic, std::move(lookup));
    std::vector<uint8_t> records(8, 0);  // a leading number, so the engine's reader walks it
    Decoded d;
    d.status = decoder.decode(events.data(), events.size(), records, d.uncertain);
    d.changes = parseJournalChanges(records.data(), records.size());
    return d;
}

TEST(FanotifyEvents, EachKindOfChangeBecomesItsRecord) {
    struct Case {
        uint64_t mask;
        uint32_t reason;
    };
    const Case cases[] = {
        {FAN_CREATE, usn::kReasonFileCreate},
        {FAN_DELETE, usn::kReasonFileDelete},
        {FAN_MOVED_FROM, usn::kReasonRenameOldName},
        {FAN_MOVED_TO, usn::kReasonRenameNewName},
        {FAN_MODIFY, usn::kReasonDataOverwrite},
        {FAN_ATTRIB, usn::kReasonBasicInfoChange},
        {FAN_CREATE | FAN_MODIFY | FAN_ATTRIB,
         usn::kReasonFileCreate | usn::kReasonDataOverwrite | usn::kReasonBasicInfoChange},
        // Merged with a deletion: nothing follows an item's deletion.
        {FAN_CREATE | FAN_MOVED_FROM | FAN_MOVED_TO | FAN_DELETE,
         usn::kReasonFileCreate | usn::kReasonRenameOldName | usn::kReasonRenameNewName | usn::kReasonFileDelete},
    };
    for (const Case& c : cases) {
        for (bool folder : {false, true}) {
            std::vector<uint8_t> events;
            addEvent(events, c.mask | (folder ? FAN_ONDIR : 0), {folderAndName(1, "caf\xc3\xa9"), item(77)});
            const Decoded d = decode(events);
            EXPECT_EQ(d.status, EventDecoder::Status::Ok);
            ASSERT_EQ(d.changes.size(), 1u) << c.mask;
            EXPECT_EQ(d.changes[0].frn, 77u);
            EXPECT_EQ(d.changes[0].parentFrn, 1u);
            EXPECT_EQ(d.changes[0].name, u"caf\u00e9");
            EXPECT_EQ(d.changes[0].reason, c.reason) << c.mask;
            EXPECT_EQ(d.changes[0].isDirectory, folder);
        }
    }
}

TEST(FanotifyEvents, MergedMovesAwayAndBackAreLeftToBeChecked) {
    // "Moved away" merged with "moved here" or "created": the order is lost,
    // so whether the item is still there waits for a look at the name.
    for (uint64_t mask : {FAN_MOVED_FROM | FAN_MOVED_TO, FAN_CREATE | FAN_MOVED_FROM,
                          FAN_CREATE | FAN_MODIFY | FAN_MOVED_FROM | FAN_MOVED_TO}) {
        std::vector<uint8_t> events;
        addEvent(events, mask, {folderAndName(3, "a.txt"), item(9)});
        const Decoded d = decode(events);
        if (mask & FAN_CREATE) {
            // The creation came first: it is recorded where it happened.
            ASSERT_EQ(d.changes.size(), 1u) << mask;
            EXPECT_EQ(d.changes[0].reason & ~usn::kReasonDataOverwrite, usn::kReasonFileCreate);
        } else {
            EXPECT_TRUE(d.changes.empty()) << mask;
        }
        ASSERT_EQ(d.uncertain.size(), 1u) << mask;
        EXPECT_EQ(d.uncertain[0].name, "a.txt");
        EXPECT_EQ(d.uncertain[0].directoryReference, 3u);
        EXPECT_EQ(d.uncertain[0].fileReference, 9u);
        EXPECT_EQ(d.uncertain[0].directoryHandle, tmpfsHandle(3));

        // Found settled, it becomes the item's record under that name.
        std::vector<uint8_t> records(8, 0);
        appendSettledChange(d.uncertain[0], records);
        const auto settled = parseJournalChanges(records.data(), records.size());
        ASSERT_EQ(settled.size(), 1u);
        EXPECT_EQ(settled[0].reason, usn::kReasonRenameNewName);
        EXPECT_EQ(settled[0].name, u"a.txt");
        EXPECT_EQ(settled[0].parentFrn, 3u);
    }
}

TEST(FanotifyEvents, EventsAboutAnItemItself) {
    std::vector<uint8_t> events;
    // A folder's own attribute change, named ".": nothing to record.
    addEvent(events, FAN_ATTRIB | FAN_ONDIR, {folderAndName(4, ".")});
    // A file's link count changed, with no name of it (as when a rename
    // replaced one of its names): its names are to be checked.
    addEvent(events, FAN_ATTRIB, {item(5)});
    // A file's last link gone (as when a rename replaced it): its deletion.
    addEvent(events, FAN_DELETE_SELF, {item(6)});
    // A folder's own deletion (its parent reports it too, but not when a
    // rename replaced it): its deletion.
    addEvent(events, FAN_DELETE_SELF | FAN_ATTRIB | FAN_ONDIR, {folderAndName(8, ".")});
    const Decoded d = decode(events);
    EXPECT_EQ(d.status, EventDecoder::Status::Ok);
    const std::vector<std::tuple<uint64_t, uint32_t, bool>> want = {
        {5, usn::kReasonBasicInfoChange, false}, {6, usn::kReasonFileDelete, false}, {8, usn::kReasonFileDelete, true}};
    ASSERT_EQ(d.changes.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        const auto& [frn, reason, isDirectory] = want[i];
        EXPECT_EQ(d.changes[i].frn, frn);
        EXPECT_EQ(d.changes[i].reason, reason);
        EXPECT_EQ(d.changes[i].isDirectory, isDirectory);
        // Without a folder: what the index knows of the item is checked.
        EXPECT_EQ(d.changes[i].parentFrn, 0u);
        EXPECT_EQ(d.changes[i].name, u".");
    }
}

TEST(FanotifyEvents, OverflowAndBrokenBuffersStopTheDecoder) {
    std::vector<uint8_t> events;
    addEvent(events, FAN_CREATE, {folderAndName(1, "kept"), item(2)});
    addEvent(events, FAN_Q_OVERFLOW, {});
    addEvent(events, FAN_CREATE, {folderAndName(1, "after"), item(3)});
    Decoded d = decode(events);
    EXPECT_EQ(d.status, EventDecoder::Status::Overflow);
    ASSERT_EQ(d.changes.size(), 1u);
    EXPECT_EQ(d.changes[0].name, u"kept");

    std::vector<uint8_t> good;
    addEvent(good, FAN_CREATE, {folderAndName(1, "x"), item(2)});
    for (size_t cut = 1; cut < good.size(); ++cut) {
        // A buffer cut anywhere is never read past its end; a whole first
        // event is never produced from a part of one.
        const std::vector<uint8_t> part(good.begin(), good.begin() + static_cast<long>(cut));
        d = decode(part);
        EXPECT_TRUE(d.changes.empty()) << cut;
    }
    std::vector<uint8_t> badLength = good;
    badLength[24 + 2] = 0xFF;  // an info record longer than its event
    EXPECT_EQ(decode(badLength).status, EventDecoder::Status::Undecodable);
    std::vector<uint8_t> badVersion = good;
    badVersion[4] = 99;
    EXPECT_EQ(decode(badVersion).status, EventDecoder::Status::Undecodable);
}

TEST(FanotifyEvents, HandleLayoutsPerFileSystem) {
    const uint8_t ext4[] = {0xA7, 0x04, 0xA9, 0x00, 0xEC, 0xE3, 0xC0, 0xED};  // inode, generation
    EXPECT_EQ(inodeFromHandle(kExt4Magic, 1, ext4, sizeof ext4), 11076775u);
    const uint8_t tmpfs[] = {0x74, 0x29, 0x68, 0xFA, 0x02, 0, 0, 0, 0x01, 0, 0, 0};  // generation, inode
    EXPECT_EQ(inodeFromHandle(kTmpfsMagic, 1, tmpfs, sizeof tmpfs), 0x100000002u);
    EXPECT_FALSE(inodeFromHandle(kTmpfsMagic, 1, tmpfs, 8));  // too short for the layout
    EXPECT_FALSE(inodeFromHandle(0x12345678, 1, ext4, sizeof ext4));

    // An unknown layout asks the lookup; a deletion it cannot resolve stops
    // the decoder (the journal would miss it), anything else is dropped.
    std::vector<uint8_t> events;
    addEvent(events, FAN_CREATE, {folderAndName(1, "gone"), item(2)});
    const auto nothing = [](const uint8_t*, size_t) { return std::optional<uint64_t>(); };
    EXPECT_EQ(decode(events, 0x12345678, nothing).status, EventDecoder::Status::Ok);
    addEvent(events, FAN_DELETE, {folderAndName(1, "gone"), item(2)});
    EXPECT_EQ(decode(events, 0x12345678, nothing).status, EventDecoder::Status::Undecodable);
    const auto resolved = [](const uint8_t*, size_t) { return std::optional<uint64_t>(31); };
    const Decoded d = decode(events, 0x12345678, resolved);
    ASSERT_EQ(d.changes.size(), 2u);
    EXPECT_EQ(d.changes[1].frn, 31u);
}

// The struct file_handle of `path`, as an event carries it; empty when the
// file system gives none.
std::vector<uint8_t> realHandle(const std::string& path) {
    std::vector<uint64_t> room((sizeof(file_handle) + MAX_HANDLE_SZ + 7) / 8);
    auto* handle = reinterpret_cast<file_handle*>(room.data());
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mountId = 0;
    if (::name_to_handle_at(AT_FDCWD, path.c_str(), handle, &mountId, 0) != 0) return {};
    const auto* bytes = reinterpret_cast<const uint8_t*>(handle);
    return std::vector<uint8_t>(bytes, bytes + sizeof(file_handle) + handle->handle_bytes);
}

uint64_t inodeAt(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_ino;
}

// A merged "moved away and back" is recorded only if the item is under its
// name once the queue is empty: the check must open the folder by its handle
// through the watcher's descriptor of the file system, and see the name as
// it is now.
TEST(SettlingUncertainChanges, TheItemCountsOnlyWhileUnderItsName) {
    if (::geteuid() != 0) GTEST_SKIP() << "opening by file handle needs root";
    test::TempDir dir;
    const std::string folder = dir.mkdir("folder");
    const std::string name = folder + "/a.txt";
    dir.write("folder/a.txt", "x");
    UncertainChange change;
    change.directoryHandle = realHandle(folder);
    if (change.directoryHandle.empty()) GTEST_SKIP() << "the file system gives no file handles";
    change.name = "a.txt";
    change.directoryReference = inodeAt(folder);
    change.fileReference = inodeAt(name);

    MountDescriptor mount(dir.path());
    EXPECT_TRUE(stillThere(mount, change));
    ASSERT_EQ(std::rename(name.c_str(), (folder + "/b.txt").c_str()), 0);
    EXPECT_FALSE(stillThere(mount, change));  // moved away
    ASSERT_EQ(std::rename((folder + "/b.txt").c_str(), name.c_str()), 0);
    EXPECT_TRUE(stillThere(mount, change));  // and back
    // Another file under the name (made first, so that it cannot take the
    // freed inode number).
    const std::string other = dir.write("folder/c.txt", "another file");
    ASSERT_EQ(std::rename(other.c_str(), name.c_str()), 0);
    EXPECT_FALSE(stillThere(mount, change));

    const std::vector<uint8_t> handle = realHandle(folder);
    EXPECT_EQ(inodeByHandle(mount, handle.data(), handle.size()), inodeAt(folder));
    mount.release();  // opened again when next needed
    EXPECT_EQ(inodeByHandle(mount, handle.data(), handle.size()), inodeAt(folder));

    MountDescriptor missing(dir / "no such folder");
    EXPECT_FALSE(stillThere(missing, change));
    EXPECT_EQ(inodeByHandle(missing, handle.data(), handle.size()), std::nullopt);
}

}  // namespace
}  // namespace sorvanta::platform
