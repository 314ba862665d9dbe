#include "app/os_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <linux/capability.h>
#include <malloc.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string_view>

extern char** environ;

namespace sorvanta::app {

namespace {

constexpr unsigned elevatedMask = (1u << CAP_SYS_ADMIN) | (1u << CAP_DAC_READ_SEARCH);

// Both capabilities lie below 32, so only the first word of each set matters.
struct CapabilityWords {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
};

bool readCapabilities(CapabilityWords& caps) {
    return syscall(SYS_capget, &caps.header, caps.data) == 0;
}

bool writeCapabilities(CapabilityWords& caps) {
    return syscall(SYS_capset, &caps.header, caps.data) == 0;
}

void makeFolder(const std::string& path) {
    std::error_code ignored;
    const auto folder = std::filesystem::path(path).parent_path();
    if (!folder.empty() && std::filesystem::create_directories(folder, ignored)) {
        chmod(folder.c_str(), 0700);
    }
}

// Moves `from` to `to` unless something is at `to`: 0 or the errno. Where
// the file system refuses RENAME_NOREPLACE (some network and FUSE ones),
// looks at `to` first and then renames.
int moveUnlessPresent(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int code = errno;
    if (code != EINVAL && code != ENOSYS && code != EOPNOTSUPP) return code;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) return EEXIST;
    if (errno != ENOENT) return errno;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// True when both paths name one item that no other name links to: what a
// case-folding file system answers for a change of letter case.
bool sameSoleItem(const std::string& a, const std::string& b) {
    struct stat x {}, y {};
    return ::lstat(a.c_str(), &x) == 0 && ::lstat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino && (S_ISDIR(x.st_mode) || x.st_nlink == 1);
}

}  // namespace

std::string executablePath() {
    std::error_code error;
    std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
    if (error) return {};
    // The kernel marks a program whose file was removed or replaced.
    static constexpr std::string_view deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
        path.resize(path.size() - deleted.size());
    }
    return path;
}

std::string companionProgram(const std::string& self, const std::string& name, const std::string& installedPath) {
    const auto slash = self.rfind('/');
    if (slash == std::string::npos) return {};
    const std::string folder = self.substr(0, slash + 1);
    for (const std::string& candidate : {folder + name, folder + installedPath}) {
        struct stat status;
        if (stat(candidate.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        std::error_code error;
        const auto normal = std::filesystem::canonical(candidate, error);
        if (!error) return normal.string();
    }
    return {};
}

bool hasElevatedCapabilities() {
    CapabilityWords caps;
    return readCapabilities(caps) && (caps.data[0].effective & elevatedMask) == elevatedMask;
}

bool raiseElevatedCapabilitiesAsAmbient() {
    CapabilityWords caps;
    if (!readCapabilities(caps)) return false;
    caps.data[0].effective = caps.data[0].permitted = caps.data[0].inheritable = elevatedMask;
    caps.data[1] = {};
    if (!writeCapabilities(caps)) return false;
    for (int cap : {CAP_SYS_ADMIN, CAP_DAC_READ_SEARCH}) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) return false;
    }
    return true;
}

void dropInheritableCapabilities() {
    prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    CapabilityWords caps;
    if (readCapabilities(caps) && (caps.data[0].inheritable | caps.data[1].inheritable) != 0) {
        caps.data[0].inheritable = caps.data[1].inheritable = 0;
        writeCapabilities(caps);
    }
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock InstanceLock::acquire(const std::string& path, int waitMilliseconds) {
    makeFolder(path);
    InstanceLock lock;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return lock;
    // Polls rather than blocks, so a holder that never lets go cannot hang
    // the start beyond the wait asked for.
    for (int waited = 0;; waited += 50) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            lock.fd_ = fd;
            return lock;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) break;
        if (waited >= waitMilliseconds) break;
        const timespec pause{0, 50 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    close(fd);
    return lock;
}

bool replaceFile(const std::string& path, const std::string& content) {
    makeFolder(path);
    std::string temporary = path + ".XXXXXX";
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool written = fchmod(fd, 0644) == 0;
    for (size_t done = 0; written && done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR) continue;
        written = n > 0;
        if (written) done += size_t(n);
    }
    written = close(fd) == 0 && written;
    if (written && rename(temporary.c_str(), path.c_str()) == 0) return true;
    unlink(temporary.c_str());
    return false;
}

bool removeFileIfPresent(const std::string& path) {
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool readItemTimes(const std::string& path, ItemTimes& out) {
    struct statx st {};
    if (statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_BTIME | STATX_MTIME, &st) != 0) {
        return false;
    }
    out.size = st.stx_size;
    out.birthUnix = (st.stx_mask & STATX_BTIME) ? std::optional<int64_t>(st.stx_btime.tv_sec) : std::nullopt;
    out.modifiedUnix = st.stx_mtime.tv_sec;
    return true;
}

bool removeStaleSocket(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    if (!S_ISSOCK(status.st_mode)) return false;
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool runElevationHelper(const std::string& helperPath,
                        const std::vector<std::string>& sessionVariables,
                        const std::vector<std::string>& arguments) {
    // pkexec from the system's own folder, never one found through PATH.
    static const char* const pkexec = "/usr/bin/pkexec";
    if (access(pkexec, X_OK) != 0) return false;

    std::vector<std::string> words{pkexec, helperPath};
    words.insert(words.end(), sessionVariables.begin(), sessionVariables.end());
    words.push_back("--");
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, report[1], STDOUT_FILENO);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, pkexec, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(report[1]);
    if (spawned != 0) {
        close(report[0]);
        return false;
    }

    // The helper writes its line just before it starts the application and
    // hands the application another standard output, so the pipe ends there.
    std::string said;
    char buffer[256];
    for (;;) {
        const ssize_t n = read(report[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        said.append(buffer, size_t(n));
        if (said.size() > 4096) break;
    }
    close(report[0]);
    const bool started = said.rfind("started\n", 0) == 0;
    if (!started) {
        // pkexec ended without starting anything: collect it. When it did start
        // the application, that process now runs on and is not waited for.
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    return started;
}

bool renameWithoutReplacing(const std::string& from, const std::string& to) {
    int code = moveUnlessPresent(from, to);
    if (code == 0) return true;
    if (code == EEXIST && sameSoleItem(from, to)) {
        // A case change where names fold case: rename(2) of an item onto
        // itself does nothing, so go through a free name in the same folder.
        const std::string folder = to.substr(0, to.rfind('/') + 1);
        for (int n = 0; n < 100; ++n) {
            const std::string step = folder + ".sorvanta-rename-" + std::to_string(::getpid()) + "-" + std::to_string(n);
            code = moveUnlessPresent(from, step);
            if (code == EEXIST) continue;
            if (code != 0) break;
            code = moveUnlessPresent(step, to);
            if (code == 0) return true;
            moveUnlessPresent(step, from);
            break;
        }
    }
    errno = code;
    return false;
}

void returnFreedMemoryPromptly() {
    // A fixed threshold stops the allocator from raising it after each large
    // free: blocks of a search answer (hundreds of kilobytes) are then mapped
    // and unmapped on their own. Heap tops are trimmed only beyond 4 MiB, so
    // that the next answer's rows do not fault their pages in again.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    mallopt(M_TRIM_THRESHOLD, 4 * 1024 * 1024);
}

}  // namespace sorvanta::app
