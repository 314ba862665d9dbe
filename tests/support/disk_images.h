// File systems made and mounted by one test from image files: loop devices,
// mounts and device-mapper targets, all undone in reverse order when the
// object goes, whether the test passed or not. Needs root; `ready()` is false
// with the reason in `why()` when a step fails (for GTEST_SKIP or a failure).
#pragma once

#include <sys/mount.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace sorvanta::test {

// Why this machine cannot run a test of `kind` ("btrfs", "fuse",
// "device-mapper"); empty when it can.
inline std::string missingKernelSupport(const std::string& kind) {
    if (::geteuid() != 0) return "needs root to make and mount file systems";
    auto listed = [](const char* file, const std::string& name) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);) {
            if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) {
                return true;
            }
        }
        return false;
    };
    if (kind == "btrfs" && !listed("/proc/filesystems", "btrfs")) return "the kernel has no btrfs";
    if (kind == "fuse" && ::access("/dev/fuse", R_OK | W_OK) != 0) return "the kernel has no FUSE (/dev/fuse)";
    // The control node can be there without the driver: /proc/misc tells.
    if (kind == "device-mapper" && (::access("/dev/mapper/control", F_OK) != 0 || !listed("/proc/misc", "device-mapper"))) {
        return "the kernel has no device-mapper";
    }
    return {};
}

class DiskImages {
public:
    DiskImages() = default;
    ~DiskImages() {
        for (auto it = undo_.rbegin(); it != undo_.rend(); ++it) quiet(*it);
    }
    DiskImages(const DiskImages&) = delete;
    DiskImages& operator=(const DiskImages&) = delete;

    const TempDir& dir() const { return dir_; }
    bool ready() const { return why_.empty(); }
    const std::string& why() const { return why_; }

    // Runs a shell command; a failure makes the object not ready.
    bool run(const std::string& command) {
        if (!ready()) return false;
        if (std::system(("{ " + command + "; } >/dev/null 2>&1").c_str()) != 0) why_ = "failed: " + command;
        return ready();
    }
    // The output of a shell command, its last line break cut.
    std::string output(const std::string& command) {
        if (!ready()) return {};
        std::string out;
        if (FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r")) {
            char chunk[256];
            for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
            if (::pclose(pipe) != 0) out.clear();
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        if (out.empty()) why_ = "failed: " + command;
        return out;
    }

    // A sparse image file of `size` ("200M").
    std::string image(const std::string& name, const std::string& size) {
        const std::string path = dir_ / name;
        run("truncate -s " + size + " " + q(path));
        return path;
    }
    // Attaches `image` to a free loop device and returns the device.
    std::string loop(const std::string& image) {
        const std::string device = output("losetup -f --show " + q(image));
        if (!device.empty()) undo_.push_back("losetup -d " + q(device));
        return device;
    }
    // A folder `name` of the temporary folder, with `command` mounting there.
    // `command` holds "{}" where the mount point goes.
    std::string mount(const std::string& name, const std::string& command) {
        const std::string point = dir_.mkdir(name);
        std::string line = command;
        const size_t at = line.find("{}");
        if (at != std::string::npos) line.replace(at, 2, q(point));
        if (run(line)) undo_.push_back("umount " + q(point) + " || umount -l " + q(point));
        return point;
    }
    // A device-mapper target named `name` with `table`; its device path.
    std::string mapper(const std::string& name, const std::string& table) {
        if (run("dmsetup create " + q(name) + " --table " + q(table))) undo_.push_back("dmsetup remove " + q(name));
        return "/dev/mapper/" + name;
    }

    static std::string q(const std::string& text) { return "'" + text + "'"; }

private:
    static void quiet(const std::string& command) {
        (void)!std::system(("{ " + command + "; } >/dev/null 2>&1").c_str());
    }

    TempDir dir_;
    std::vector<std::string> undo_;
    std::string why_;
};

}  // namespace sorvanta::test
