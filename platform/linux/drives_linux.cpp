#include "platform/drives.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/text_encoding.h"

namespace sorvanta::platform {

namespace {

constexpr size_t kMaxOtherDrives = 23;  // D to Z
// Device-mapper stacks deeper than this are taken as fixed disks.
constexpr int kMaxStackDepth = 8;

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

bool parseNumber(std::string_view text, uint64_t& out) {
    if (text.empty() || text.size() > 19) return false;
    out = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        out = out * 10 + static_cast<uint64_t>(c - '0');
    }
    return true;
}

struct Mount {
    uint64_t id = 0;
    unsigned major = 0, minor = 0;
    std::string view;  // the folder of the file system mounted here (the root field)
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
    uint64_t major = 0, minor = 0;
    if (colon == std::string_view::npos || !parseNumber(fields[0], m.id) ||
        !parseNumber(dev.substr(0, colon), major) || !parseNumber(dev.substr(colon + 1), minor) ||
        major > UINT32_MAX || minor > UINT32_MAX) {
        return false;
    }
    m.major = static_cast<unsigned>(major);
    m.minor = static_cast<unsigned>(minor);
    m.view = unescape(fields[3]);
    m.mountPoint = unescape(fields[4]);
    size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 1 >= fields.size()) return false;
    m.type = std::string(fields[dash + 1]);
    m.source = dash + 2 < fields.size() ? unescape(fields[dash + 2]) : std::string();
    return !m.mountPoint.empty() && m.mountPoint[0] == '/' && !m.view.empty() && m.view[0] == '/';
}

std::vector<Mount> parseMounts(std::string_view mountInfo) {
    std::vector<Mount> mounts;
    size_t pos = 0;
    while (pos < mountInfo.size()) {
        size_t end = mountInfo.find('\n', pos);
        if (end == std::string_view::npos) end = mountInfo.size();
        Mount m;
        if (parseLine(mountInfo.substr(pos, end - pos), m)) mounts.push_back(std::move(m));
        pos = end + 1;
    }
    return mounts;
}

// True when `folder` is `path` itself or one of its leading folders.
bool isAtOrUnder(std::string_view path, std::string_view folder) {
    if (folder == "/") return !path.empty() && path[0] == '/';
    if (path.size() < folder.size() || path.compare(0, folder.size(), folder) != 0) return false;
    return path.size() == folder.size() || path[folder.size()] == '/';
}

// Whether `outer` shows `inner`'s view: the same file system, and inner's
// view at or inside outer's.
bool viewContains(const Mount& outer, const Mount& inner) {
    return outer.major == inner.major && outer.minor == inner.minor && isAtOrUnder(inner.view, outer.view);
}

// The block device behind a mount: the one its source names (a list joined
// by ':' for file systems spanning several, the first that is one), else the
// mount's own device number unless that is anonymous (major 0).
std::optional<BlockDevice> blockDeviceOf(const Mount& m, const BlockDevices& devices, std::string& path) {
    size_t start = 0;
    while (start < m.source.size()) {
        size_t end = m.source.find(':', start);
        if (end == std::string::npos) end = m.source.size();
        const std::string piece = m.source.substr(start, end - start);
        if (!piece.empty() && piece[0] == '/') {
            if (auto device = devices.deviceOf(piece)) {
                path = piece;
                return device;
            }
        }
        start = end + 1;
    }
    if (m.major != 0) return BlockDevice{m.major, m.minor};
    return std::nullopt;
}

DriveType typeOf(const Mount& m, const std::optional<BlockDevice>& device, const BlockDevices& devices) {
    if (isNetworkFileSystem(m.type)) return DriveType::Network;
    if (m.type == "iso9660" || m.type == "udf") return DriveType::Cdrom;
    if (m.type == "tmpfs" || m.type == "ramfs") return DriveType::Ramdisk;
    if (device) return devices.isRemovable(*device) ? DriveType::Removable : DriveType::Fixed;
    // A ZFS dataset names its pool, not a device; pools are local disks.
    if (m.type == "zfs") return DriveType::Fixed;
    return DriveType::Unknown;
}

std::string fileSystemName(const Mount& m, const std::optional<BlockDevice>& device, const std::string& path,
                           const BlockDevices& devices) {
    const std::string& type = m.type;
    if (type == "ntfs" || type == "ntfs3" || type == "ntfs-3g" || type == "fuse.ntfs-3g") return "NTFS";
    // A user-space driver of a block device (ntfs-3g among others) is
    // listed as "fuseblk"; the device itself tells which file system it is.
    if (type == "fuseblk" && device && devices.holdsNtfs(*device, path.empty() ? m.source : path)) return "NTFS";
    return type;
}

// The mounts of a table that are seen (a later mount on the same mount point
// hides the earlier one), in the order of their mount points, and which of
// them are drives.
struct MountModel {
    std::vector<Mount> mounts;
    std::vector<int> driveOf;  // per mount: its index in drives, or -1
    std::vector<DriveRoot> drives;
};

MountModel modelOf(std::string_view mountInfo, const BlockDevices& devices) {
    const std::vector<Mount> all = parseMounts(mountInfo);
    MountModel model;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
        const bool hidden = std::any_of(model.mounts.begin(), model.mounts.end(),
                                        [&](const Mount& v) { return v.mountPoint == it->mountPoint; });
        if (!hidden) model.mounts.push_back(*it);
    }
    std::sort(model.mounts.begin(), model.mounts.end(),
              [](const Mount& a, const Mount& b) { return a.mountPoint < b.mountPoint; });
    const std::vector<Mount>& mounts = model.mounts;
    model.driveOf.assign(mounts.size(), -1);

    // The root file system is C whatever its type.
    int root = -1;
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (mounts[i].mountPoint == "/") root = static_cast<int>(i);
    }
    auto candidate = [&](size_t i) { return static_cast<int>(i) == root || !isPseudoFileSystem(mounts[i].type); };
    // Whether mount `i` shows a view some other mount shows too, or a part
    // of one: the containing view wins; of equal views "/", else the first
    // in mount-point order. The root is never covered.
    auto covered = [&](size_t i) {
        if (static_cast<int>(i) == root) return false;
        for (size_t o = 0; o < mounts.size(); ++o) {
            if (o == i || !candidate(o) || !viewContains(mounts[o], mounts[i])) continue;
            if (mounts[o].view != mounts[i].view) return true;
            if (static_cast<int>(o) == root || o < i) return true;
        }
        return false;
    };
    auto add = [&](size_t i, char16_t letter) {
        const Mount& m = mounts[i];
        std::string path;
        const auto device = blockDeviceOf(m, devices, path);
        DriveRoot d;
        d.letter = letter;
        d.root = utf8ToUtf16(m.mountPoint);
        d.fileSystem = utf8ToUtf16(fileSystemName(m, device, path, devices));
        d.type = typeOf(m, device, devices);
        d.device = makedev(m.major, m.minor);
        if (root >= 0 && static_cast<int>(i) != root && viewContains(m, mounts[root])) {
            // This view holds the root's: C shows that folder, this drive leaves it out.
            const std::string rest = mounts[root].view.substr(m.view == "/" ? 0 : m.view.size());
            d.leftOut.push_back(utf8ToUtf16((m.mountPoint == "/" ? "" : m.mountPoint) + rest));
        }
        model.driveOf[i] = static_cast<int>(model.drives.size());
        model.drives.push_back(std::move(d));
    };
    if (root >= 0) add(static_cast<size_t>(root), u'C');
    size_t others = 0;
    for (size_t i = 0; i < mounts.size() && others < kMaxOtherDrives; ++i) {
        if (static_cast<int>(i) == root || !candidate(i) || covered(i)) continue;
        add(i, static_cast<char16_t>(u'D' + others));
        ++others;
    }
    return model;
}

std::string readWhole(const char* path) {
    std::ifstream in(path);
    if (!in) return {};
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string thisMountTable() { return readWhole("/proc/self/mountinfo"); }

bool readNumberFile(const std::string& path, int& value) {
    std::ifstream in(path);
    return static_cast<bool>(in >> value);
}

// Whether the block device whose sysfs folder is `folder` is removable.
bool removableAt(const std::string& folder, int depth) {
    // A device-mapper device (or any stacked one) is what its disks are.
    if (DIR* slaves = ::opendir((folder + "/slaves").c_str())) {
        bool any = false, all = true;
        while (const dirent* e = ::readdir(slaves)) {
            if (e->d_name[0] == '.') continue;
            any = true;
            if (depth >= kMaxStackDepth || !removableAt(folder + "/slaves/" + e->d_name, depth + 1)) all = false;
        }
        ::closedir(slaves);
        if (any) return all;
    }
    // A partition has no "removable" file of its own; its disk, one folder up, has.
    struct stat st {};
    const bool partition = ::stat((folder + "/partition").c_str(), &st) == 0;
    int value = 0;
    return readNumberFile(folder + (partition ? "/../removable" : "/removable"), value) && value == 1;
}

}  // namespace

SystemBlockDevices::SystemBlockDevices(std::string sysRoot, std::string udevData)
    : sysRoot_(std::move(sysRoot)), udevData_(std::move(udevData)) {}

std::optional<BlockDevice> SystemBlockDevices::deviceOf(const std::string& source) const {
    struct stat st {};
    if (source.empty() || source[0] != '/' || ::stat(source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) {
        return std::nullopt;
    }
    return BlockDevice{major(st.st_rdev), minor(st.st_rdev)};
}

bool SystemBlockDevices::isRemovable(BlockDevice device) const {
    return removableAt(sysRoot_ + "/dev/block/" + std::to_string(device.major) + ":" + std::to_string(device.minor),
                       0);
}

bool SystemBlockDevices::holdsNtfs(BlockDevice device, const std::string& source) const {
    // The boot sector names its file system at byte 3.
    static constexpr char kSignature[] = "NTFS    ";
    const int fd = source.empty() ? -1 : ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) {
        char head[11] = {};
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        ::close(fd);
        if (n == static_cast<ssize_t>(sizeof head)) return std::memcmp(head + 3, kSignature, 8) == 0;
    }
    // Without the right to read the device: what udev found when it appeared.
    std::ifstream udev(udevData_ + "/b" + std::to_string(device.major) + ":" + std::to_string(device.minor));
    for (std::string line; std::getline(udev, line);) {
        if (line == "E:ID_FS_TYPE=ntfs") return true;
    }
    return false;
}

std::vector<DriveRoot> drivesFromMountInfo(std::string_view mountInfo, const BlockDevices& devices) {
    return modelOf(mountInfo, devices).drives;
}

std::vector<DriveRoot> listDriveRoots() {
    const std::string table = thisMountTable();
    if (table.empty()) return {};
    return drivesFromMountInfo(table, SystemBlockDevices());
}

char16_t driveLetterOfPathInMountInfo(std::string_view mountInfo, std::string_view path,
                                      const BlockDevices& devices) {
    const MountModel model = modelOf(mountInfo, devices);
    const std::vector<Mount>& mounts = model.mounts;
    // The mount holding the path.
    int holder = -1;
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (isAtOrUnder(path, mounts[i].mountPoint) &&
            (holder < 0 || mounts[i].mountPoint.size() >= mounts[static_cast<size_t>(holder)].mountPoint.size())) {
            holder = static_cast<int>(i);
        }
    }
    if (holder < 0) return 0;
    const Mount& held = mounts[static_cast<size_t>(holder)];
    if (model.driveOf[static_cast<size_t>(holder)] >= 0) {
        const DriveRoot& drive = model.drives[static_cast<size_t>(model.driveOf[static_cast<size_t>(holder)])];
        // A folder this drive leaves out is the root drive's.
        for (const std::u16string& folder : drive.leftOut) {
            if (isAtOrUnder(path, utf16ToUtf8(folder))) return u'C';
        }
        return drive.letter;
    }
    // The drive showing its view: of several, the narrowest view (the root
    // drive's inside the one holding it, which leaves that folder out).
    int best = -1;
    for (size_t i = 0; i < mounts.size(); ++i) {
        if (model.driveOf[i] < 0 || !viewContains(mounts[i], held)) continue;
        if (best < 0 || mounts[i].view.size() > mounts[static_cast<size_t>(best)].view.size()) {
            best = static_cast<int>(i);
        }
    }
    return best < 0 ? 0 : model.drives[static_cast<size_t>(model.driveOf[static_cast<size_t>(best)])].letter;
}

char16_t driveLetterOfPath(std::string_view path) {
    return driveLetterOfPathInMountInfo(thisMountTable(), path, SystemBlockDevices());
}

bool mountShowsWholeFileSystem(std::string_view mountInfo, uint64_t mountId) {
    for (const Mount& m : parseMounts(mountInfo)) {
        if (m.id == mountId) return m.view == "/";
    }
    return false;
}

bool mountShowsWholeFileSystem(uint64_t mountId) { return mountShowsWholeFileSystem(thisMountTable(), mountId); }

}  // namespace sorvanta::platform
