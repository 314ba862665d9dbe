// Drives as machines have them, on file systems made and mounted here: btrfs
// subvolumes, bind mounts of a folder, an ntfs-3g (FUSE) mount and a
// device-mapper target. Each shows its drive list, an all-drives index that
// finds every file once, and path arguments naming the drive that holds them.
//
// These tests mount file systems that every other test would see in the
// drive list; ctest runs them alone (RUN_SERIAL). Other processes may mount
// things meanwhile, so only the drives made here are looked at.
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <chrono>
#include <cstddef>
#include <map>
#include <thread>

#include "engine/core/drive_letter.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/core/engine_state.h"
#include "engine/features/indexing/drive_list.h"
#include "engine/features/indexing/indexing_test_support.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"
#include "support/disk_images.h"
#include "support/in_child.h"

namespace sorvanta {
namespace {

using test::DiskImages;

// The drives of this machine whose roots lie in `folder`.
std::vector<DriveInfo> drivesIn(const std::string& folder) {
    std::vector<DriveInfo> out;
    for (DriveInfo& d : listDrives()) {
        if (toUtf8(d.path).rfind(folder + "/", 0) == 0) out.push_back(std::move(d));
    }
    return out;
}

std::vector<std::string> rootsOf(const std::vector<DriveInfo>& drives) {
    std::vector<std::string> out;
    for (const DriveInfo& d : drives) out.push_back(toUtf8(d.path));
    return out;
}

// The letter of the drive at `root`, 0 when there is none.
char16_t letterAt(const std::string& root) {
    for (const DriveInfo& d : listDrives()) {
        if (toUtf8(d.path) == root) return d.letter[0];
    }
    return 0;
}

// The letter a path argument names, and the letter of the drive at `root`,
// read while no other process changed the drive list.
std::pair<char16_t, char16_t> letterOfPathAndRoot(const std::string& path, const std::string& root) {
    for (int attempt = 0;; ++attempt) {
        const char16_t before = letterAt(root);
        const char16_t named = normaliseDriveLetter(path.c_str())[0];
        if (letterAt(root) == before || attempt == 5) return {named, before};
    }
}

// Every installed path with the number of entries that have it.
std::map<std::string, int> installedCounts() {
    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    std::map<std::string, int> out;
    for (size_t i = 0; i < store.entries.size(); ++i) ++out[toUtf8(store.entries.path(i).toU16())];
    return out;
}

// Makes this process's openat2 and io_uring_setup calls fail with ENOSYS, as
// some sandboxes and older kernels do: the walk then opens folders one by
// one and checks each is on the root's mount itself.
bool refuseOpenat2() {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_io_uring_setup, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// The paths a walk of `root` finds, one a line, sorted; "failed" when it fails.
std::string walkedPaths(const std::string& root) {
    DriveScan scan;
    bool cancelled = false;
    std::string error;
    if (!walkFolder(toWide(root), scan, true, 0, cancelled, error, 0, 1)) return "failed: " + error;
    std::set<std::string> paths;
    for (size_t i = 0; i < scan.entries.size(); ++i) paths.insert(toUtf8(scan.entries.path(i).toU16()));
    std::string out;
    for (const std::string& path : paths) out += path + "\n";
    return out;
}

class RealDrives : public test::IndexingTest {
protected:
    void TearDown() override {
        vesk_unload_index();  // stops live updates before the file systems go
        test::IndexingTest::TearDown();
    }

    // Writes each file (a path below the test folder) through the shell, so
    // that FUSE mounts see ordinary writes.
    static void writeFiles(DiskImages& images, const std::vector<std::string>& files) {
        for (const std::string& file : files) {
            images.run("mkdir -p \"$(dirname " + DiskImages::q(file) + ")\" && echo x > " + DiskImages::q(file));
        }
    }

    // All-drives mode over the drives made here: every file in `files` is
    // found, and no path is there twice.
    static void expectAllDrivesIndexFindsEachOnce(const std::string& folder, const std::vector<std::string>& files) {
        ASSERT_TRUE(startIndexing("C", true, true, [folder] { return drivesIn(folder); }));
        test::waitForWorkers();
        ASSERT_TRUE(vesk_is_index_ready()) << vesk_last_error();
        const auto counts = installedCounts();
        for (const std::string& file : files) EXPECT_EQ(counts.count(file), 1u) << file;
        for (const auto& [path, count] : counts) {
            EXPECT_EQ(count, 1) << path;
            EXPECT_EQ(path.rfind(folder + "/", 0), 0u) << path;
        }
    }

    // A path argument below `root` (or below a mount showing its files)
    // names the drive at `root`.
    static void expectPathNamesDrive(const std::string& path, const std::string& root) {
        const auto [named, expected] = letterOfPathAndRoot(path, root);
        EXPECT_NE(expected, 0) << root;
        EXPECT_EQ(named, expected) << path;
    }

    // Indexes the drive holding `path` through the public interface and
    // returns its paths; retried when another process changed the drive
    // list between naming the drive and listing it.
    static std::set<std::string> indexDriveOfPath(const std::string& path, const std::string& root) {
        std::set<std::string> paths;
        for (int attempt = 0; attempt < 5; ++attempt) {
            EXPECT_TRUE(vesk_start_indexing(path.c_str(), true, false));
            test::waitForWorkers();
            EXPECT_TRUE(vesk_is_index_ready()) << vesk_last_error();
            std::shared_lock lock(indexStore().lock);
            if (toUtf8(indexStore().rootPath) == root) break;
        }
        return test::installedPaths();
    }
};

TEST_F(RealDrives, BtrfsSubvolumesMountedAtTwoPlacesAreTwoDrives) {
    if (const std::string why = test::missingKernelSupport("btrfs"); !why.empty()) GTEST_SKIP() << why;
    DiskImages images;
    const std::string device = images.loop(images.image("btrfs.img", "200M"));
    images.run("mkfs.btrfs -q -f " + device);
    const std::string top = images.mount("top", "mount " + device + " {}");
    images.run("btrfs subvolume create " + DiskImages::q(top + "/@a") + " && btrfs subvolume create " +
               DiskImages::q(top + "/@b") + " && btrfs subvolume create " + DiskImages::q(top + "/@a/nested"));
    writeFiles(images, {top + "/@a/a1.txt", top + "/@a/sub/a2.txt", top + "/@a/nested/n1.txt", top + "/@b/b1.txt"});
    images.run("umount " + DiskImages::q(top));
    const std::string a = images.mount("a", "mount -o subvol=@a " + device + " {}");
    const std::string b = images.mount("b", "mount -o subvol=@b " + device + " {}");
    ASSERT_TRUE(images.ready()) << images.why();

    const auto drives = drivesIn(images.dir().path());
    ASSERT_EQ(rootsOf(drives), (std::vector<std::string>{a, b}));
    for (const DriveInfo& d : drives) {
        EXPECT_EQ(d.filesystem, u"btrfs");
        EXPECT_EQ(d.driveType, u"fixed");  // from the loop device behind the anonymous device number
        EXPECT_FALSE(d.isNtfs);
        // The kernel refuses to watch a subvolume's mount: walked, not followed.
        EXPECT_FALSE(platform::probeVolumeAt(d.path));
    }
    // The subvolume inside @a that is not mounted anywhere is part of its view.
    expectAllDrivesIndexFindsEachOnce(images.dir().path(),
                                      {a + "/a1.txt", a + "/sub/a2.txt", a + "/nested/n1.txt", b + "/b1.txt"});
    expectPathNamesDrive(a + "/sub/a2.txt", a);
    expectPathNamesDrive(b + "/b1.txt", b);
    expectPathNamesDrive(a, a);

    // The subvolume named by a path is indexed, not drive C.
    const auto paths = indexDriveOfPath(a + "/sub", a);
    EXPECT_EQ(paths, (std::set<std::string>{a + "/a1.txt", a + "/sub", a + "/sub/a2.txt", a + "/nested",
                                            a + "/nested/n1.txt"}));

    // Without openat2 the walk tells another mount from the nested subvolume
    // (which has a device number of its own) by the mount, as openat2 does.
    images.mount("a/other", "mount -t tmpfs sorvanta-test {}");
    writeFiles(images, {a + "/other/elsewhere.txt"});
    ASSERT_TRUE(images.ready()) << images.why();
    const std::string expected = a + "/a1.txt\n" + a + "/nested\n" + a + "/nested/n1.txt\n" + a + "/other\n" + a +
                                 "/sub\n" + a + "/sub/a2.txt\n";
    EXPECT_EQ(walkedPaths(a), expected);
    EXPECT_EQ(test::inChild([&] { return refuseOpenat2() ? walkedPaths(a) : std::string("no seccomp"); }), expected);
}

TEST_F(RealDrives, FolderBoundBeforeAndAfterItsDiskIsPartOfTheDisksDrive) {
    DiskImages images;
    if (const std::string why = test::missingKernelSupport("ext4"); !why.empty()) GTEST_SKIP() << why;
    const std::string device = images.loop(images.image("ext4.img", "64M"));
    images.run("mkfs.ext4 -q -F " + device);
    const std::string data = images.mount("m-data", "mount " + device + " {}");
    writeFiles(images, {data + "/top.txt", data + "/share/s1.txt", data + "/share/deep/s2.txt"});
    // Mount points that sort before and after the disk's.
    const std::string before = images.mount("a-bind", "mount --bind " + DiskImages::q(data + "/share") + " {}");
    const std::string after = images.mount("z-bind", "mount --bind " + DiskImages::q(data + "/share") + " {}");
    ASSERT_TRUE(images.ready()) << images.why();

    const auto drives = drivesIn(images.dir().path());
    ASSERT_EQ(rootsOf(drives), std::vector<std::string>{data});
    EXPECT_EQ(drives[0].filesystem, u"ext4");
    EXPECT_EQ(drives[0].driveType, u"fixed");
    expectAllDrivesIndexFindsEachOnce(images.dir().path(),
                                      {data + "/top.txt", data + "/share/s1.txt", data + "/share/deep/s2.txt"});
    expectPathNamesDrive(before + "/s1.txt", data);
    expectPathNamesDrive(after + "/deep", data);
    expectPathNamesDrive(data + "/top.txt", data);

    // The same through the public interface, over every drive of the machine:
    // the disk's files once, under its own mount point, none under the binds.
    ASSERT_TRUE(vesk_start_indexing(nullptr, true, true));
    test::waitForWorkers();
    ASSERT_TRUE(vesk_is_index_ready()) << vesk_last_error();
    {
        const auto counts = installedCounts();
        for (const std::string& file : {data + "/top.txt", data + "/share/s1.txt", data + "/share/deep/s2.txt"}) {
            EXPECT_EQ(counts.count(file), 1u) << file;
        }
        for (const auto& [path, count] : counts) {
            if (path.rfind(images.dir().path() + "/", 0) != 0) continue;
            EXPECT_EQ(count, 1) << path;
            EXPECT_NE(path.rfind(before + "/", 0), 0u) << path;
            EXPECT_NE(path.rfind(after + "/", 0), 0u) << path;
        }
    }

    // A bind mount shows a folder of its file system: its watch would hear of
    // changes elsewhere, so it is not followed; the whole disk is.
    EXPECT_FALSE(platform::probeVolumeAt(toWide(before)));
    EXPECT_TRUE(platform::probeVolumeAt(toWide(data)));

    // Through the public interface: the path under the bind names the disk,
    // whose files appear under its own mount point and stay current.
    const auto paths = indexDriveOfPath(before + "/s1.txt", data);
    EXPECT_TRUE(paths.count(data + "/top.txt"));
    EXPECT_TRUE(paths.count(data + "/share/deep/s2.txt"));
    images.run("echo x > " + DiskImages::q(data + "/later.txt"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!test::installedPaths().count(data + "/later.txt") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_TRUE(test::installedPaths().count(data + "/later.txt")) << "a new file was not followed";
}

TEST_F(RealDrives, Ntfs3gMountIsAnNtfsDriveThatIsWalked) {
    if (const std::string why = test::missingKernelSupport("fuse"); !why.empty()) GTEST_SKIP() << why;
    DiskImages images;
    const std::string device = images.loop(images.image("ntfs.img", "64M"));
    images.run("mkntfs -F -Q " + device);
    const std::string win = images.mount("win", "ntfs-3g " + device + " {}");
    writeFiles(images, {win + "/w1.txt", win + "/Docs/w2.txt"});
    ASSERT_TRUE(images.ready()) << images.why();

    const auto drives = drivesIn(images.dir().path());
    ASSERT_EQ(rootsOf(drives), std::vector<std::string>{win});
    EXPECT_EQ(drives[0].filesystem, u"NTFS");  // mounted as fuseblk; the device's signature tells
    EXPECT_TRUE(drives[0].isNtfs);
    EXPECT_FALSE(drives[0].canOpenVolume);  // FUSE refuses file-system watches
    EXPECT_EQ(drives[0].driveType, u"fixed");
    expectAllDrivesIndexFindsEachOnce(images.dir().path(), {win + "/w1.txt", win + "/Docs/w2.txt"});
    expectPathNamesDrive(win + "/Docs/w2.txt", win);

    char* json = vesk_list_drives_json();
    ASSERT_NE(json, nullptr);
    const std::string text = json;
    vesk_free_string(json);
    EXPECT_NE(text.find("\"path\":\"" + win + "\",\"filesystem\":\"NTFS\",\"driveType\":\"fixed\",\"isNtfs\":true,"
                        "\"canOpenVolume\":false}"),
              std::string::npos)
        << text;
}

TEST_F(RealDrives, DeviceMapperTargetTakesItsTypeFromTheDiskUnderIt) {
    if (const std::string why = test::missingKernelSupport("device-mapper"); !why.empty()) GTEST_SKIP() << why;
    DiskImages images;
    const std::string loop = images.loop(images.image("dm.img", "64M"));
    const std::string sectors = images.output("blockdev --getsz " + loop);
    const std::string name = "sorvanta-test-" + std::to_string(::getpid());
    const std::string device = images.mapper(name, "0 " + sectors + " linear " + loop + " 0");
    images.run("mkfs.ext4 -q -F " + device);
    const std::string point = images.mount("mapped", "mount " + device + " {}");
    writeFiles(images, {point + "/m1.txt", point + "/sub/m2.txt"});
    ASSERT_TRUE(images.ready()) << images.why();

    const auto drives = drivesIn(images.dir().path());
    ASSERT_EQ(rootsOf(drives), std::vector<std::string>{point});
    EXPECT_EQ(drives[0].filesystem, u"ext4");
    EXPECT_EQ(drives[0].driveType, u"fixed");
    expectAllDrivesIndexFindsEachOnce(images.dir().path(), {point + "/m1.txt", point + "/sub/m2.txt"});
    expectPathNamesDrive(point + "/sub/m2.txt", point);
}

}  // namespace
}  // namespace sorvanta
