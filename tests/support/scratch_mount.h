// A file system mounted for one test in a temporary folder: a tmpfs, or an
// ext4 made on a loop device from an image file. Mounting needs root (or
// CAP_SYS_ADMIN); without it `mounted()` is false and `why()` says so, for
// GTEST_SKIP. Unmounted, its loop device detached and its image removed
// afterwards, however the test ended; only what this object made is touched
// (other tests may mount and unmount at the same time).
#pragma once

#include <errno.h>
#include <sys/mount.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace sorvanta::test {

class ScratchMount {
public:
    enum class Kind { Tmpfs, Ext4 };

    // `tmpfsOptions`: the tmpfs's mount options (its size, say).
    explicit ScratchMount(Kind kind = Kind::Tmpfs, const char* tmpfsOptions = "size=256m") {
        point_ = dir_.mkdir("mnt");
        if (kind == Kind::Tmpfs) {
            if (::mount("sorvanta-test", point_.c_str(), "tmpfs", 0, tmpfsOptions) == 0) {
                mounted_ = true;
            } else {
                why_ = std::string("cannot mount a tmpfs: ") + std::strerror(errno);
            }
            return;
        }
        const std::string image = dir_ / "ext4.img";
        const std::string make = "truncate -s 128M '" + image + "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
        if (std::system(make.c_str()) != 0) {
            why_ = "cannot make an ext4 image (mkfs.ext4)";
            return;
        }
        // A loop device of its own, detached by this object: one that mount
        // made would be freed at the unmount and could be taken by another
        // test before a later detach.
        if (FILE* out = ::popen(("losetup --find --show '" + image + "' 2>/dev/null").c_str(), "r")) {
            char line[256] = {};
            if (std::fgets(line, sizeof line, out)) loopDevice_ = std::string(line, std::strcspn(line, "\n"));
            ::pclose(out);
        }
        if (loopDevice_.empty()) {
            why_ = "cannot set up a loop device (losetup)";
        } else if (::mount(loopDevice_.c_str(), point_.c_str(), "ext4", 0, nullptr) != 0) {
            why_ = std::string("cannot mount an ext4 image on a loop device: ") + std::strerror(errno);
        } else {
            mounted_ = true;
            // A fresh ext4 holds lost+found; the tests want an empty root.
            std::system(("rmdir '" + point_ + "/lost+found' 2>/dev/null").c_str());
        }
    }
    ~ScratchMount() {
        unmount();
        if (!loopDevice_.empty()) std::system(("losetup -d '" + loopDevice_ + "' >/dev/null 2>&1").c_str());
    }
    // Detaches the file system now (a test of what happens when it goes).
    void unmount() {
        if (mounted_ && ::umount2(point_.c_str(), 0) != 0) ::umount2(point_.c_str(), MNT_DETACH);
        mounted_ = false;
    }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& why() const { return why_; }
    // The mount point.
    const std::string& path() const { return point_; }
    std::string operator/(const std::string& relative) const { return point_ + "/" + relative; }

private:
    TempDir dir_;
    std::string point_;
    std::string why_;
    std::string loopDevice_;  // the ext4's, set up by this object
    bool mounted_ = false;
};

}  // namespace sorvanta::test
