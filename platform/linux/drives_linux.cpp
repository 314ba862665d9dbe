#include "platform/drives.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>

#include "platform/text_encoding.h"

namespace sorvanta::platform {

namespace {

constexpr size_t kMaxOtherDrives = 23;  // D to Z

bool oneOf(std::string_view value, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

bool isPseudoFileSystem(std::string_view type) {
    return oneOf(type, {"proc", "sysfs", "cgroup", "cgroup2", "devpts", "debugfs", "tracefs", "securityfs",
                        "bpf", "mqueue", "fusectl", "configfs", "pstore", "efivarfs", "autofs", "binfmt_misc",
                        "squashfs", "overlay", "devtmpfs", "hugetlbfs", "rpc_pipefs", "nsfs", "selinuxfs",
                        "nfsd", "fuse.gvfsd-fuse", "fuse.portal", "fuse.lxcfs"});
}

bool isNetworkFileSystem(std::string_view type) {
    return oneOf(type, {"nfs", "nfs4", "cifs", "smb3", "smbfs", "9p", "ceph", "afs", "fuse.sshfs", "sshfs",
                        "fuse.glusterfs", "glusterfs", "ncpfs", "fuse.rclone", "davfs", "fuse.davfs2"});
}

// mountinfo escapes blanks, tabs, line breaks and backslashes as \ooo.
std::string unescape(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

std::vector<std::string_view> splitBlanks(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        const size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

struct Mount {
    unsigned major = 0, minor = 0;
    std::string fsRoot;      // the folder of the file system mounted here
    std::string mountPoint;
    std::string type;
    std::string source;
};

bool parseLine(std::string_view line, Mount& m) {
    // id parent major:minor root mountpoint options [optional...] - type source superoptions
    const auto fields = splitBlanks(line);
    if (fields.size() < 7) return false;
    const auto dev = fields[2];
    const auto colon = dev.find(':');
    if (colon == std::string_view::npos) return false;
    try {
        m.major = static_cast<unsigned>(std::stoul(std::string(dev.substr(0, colon))));
        m.minor = static_cast<unsigned>(std::stoul(std::string(dev.substr(colon + 1))));
    } catch (...) {
        return false;
    }
    m.fsRoot = unescape(fields[3]);
    m.mountPoint = unescape(fields[4]);
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) return false;
    m.type = std::string(fields[dash + 1]);
    m.source = dash + 2 < fields.size() ? unescape(fields[dash + 2]) : std::string();
    return !m.mountPoint.empty() && m.mountPoint[0] == '/';
}

DriveType typeOf(const Mount& m, const std::function<bool(unsigned, unsigned)>& isRemovable) {
    if (isNetworkFileSystem(m.type)) return DriveType::Network;
    if (m.type == "iso9660" || m.type == "udf") return DriveType::Cdrom;
    if (m.type == "tmpfs" || m.type == "ramfs") return DriveType::Ramdisk;
    if (m.major != 0) return isRemovable(m.major, m.minor) ? DriveType::Removable : DriveType::Fixed;
    return DriveType::Unknown;
}

std::string fileSystemName(const std::string& type) {
    if (type == "ntfs" || type == "ntfs3" || type == "ntfs-3g" || type == "fuse.ntfs-3g") return "NTFS";
    return type;
}

bool sysfsRemovable(unsigned major, unsigned minor) {
    const std::string base = "/sys/dev/block/" + std::to_string(major) + ":" + std::to_string(minor);
    // A partition has no "removable" file of its own; its disk, one folder up, has.
    for (const char* rel : {"/removable", "/../removable"}) {
        std::ifstream in(base + rel);
        int value = 0;
        if (in >> value) return value == 1;
    }
    return false;
}

}  // namespace

std::vector<DriveRoot> drivesFromMountInfo(std::string_view mountInfo,
                                           const std::function<bool(unsigned, unsigned)>& isRemovable) {
    std::vector<Mount> mounts;
    size_t pos = 0;
    while (pos < mountInfo.size()) {
        size_t end = mountInfo.find('\n', pos);
        if (end == std::string_view::npos) end = mountInfo.size();
        Mount m;
        if (parseLine(mountInfo.substr(pos, end - pos), m)) mounts.push_back(std::move(m));
        pos = end + 1;
    }

    // A later mount on the same mount point hides the earlier one.
    std::vector<Mount> visible;
    for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) {
        const bool hidden = std::any_of(visible.begin(), visible.end(),
                                        [&](const Mount& v) { return v.mountPoint == it->mountPoint; });
        if (!hidden) visible.push_back(*it);
    }
    std::sort(visible.begin(), visible.end(),
              [](const Mount& a, const Mount& b) { return a.mountPoint < b.mountPoint; });

    std::vector<DriveRoot> drives;
    std::vector<std::pair<unsigned, unsigned>> seen;
    auto add = [&](const Mount& m, char16_t letter) {
        DriveRoot d;
        d.letter = letter;
        d.root = utf8ToUtf16(m.mountPoint);
        d.fileSystem = utf8ToUtf16(fileSystemName(m.type));
        d.type = typeOf(m, isRemovable);
        d.device = makedev(m.major, m.minor);
        drives.push_back(std::move(d));
        seen.emplace_back(m.major, m.minor);
    };
    // The root file system is C whatever its type.
    for (const auto& m : visible) {
        if (m.mountPoint == "/") {
            add(m, u'C');
            break;
        }
    }
    size_t others = 0;
    for (const auto& m : visible) {
        if (others >= kMaxOtherDrives) break;
        if (m.mountPoint == "/" || isPseudoFileSystem(m.type)) continue;
        const bool duplicate = std::find(seen.begin(), seen.end(), std::make_pair(m.major, m.minor)) != seen.end();
        if (duplicate) continue;  // a bind mount or a second mount of the same file system
        add(m, static_cast<char16_t>(u'D' + others));
        ++others;
    }
    return drives;
}

std::vector<DriveRoot> listDriveRoots() {
    std::ifstream in("/proc/self/mountinfo");
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return drivesFromMountInfo(text.str(), sysfsRemovable);
}

}  // namespace sorvanta::platform
