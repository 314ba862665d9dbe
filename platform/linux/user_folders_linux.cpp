/*
 * Finds the user's cache folder, the folder of the module holding this code, and the temporary
 * folder. The first two answer an empty string when nothing usable is found, while the last lets
 * the exception of std::filesystem through.
 */
#include "platform/user_folders.h"

#include <dlfcn.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace sorvanta::platform {

namespace {

std::string absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    // The XDG rules ignore relative values.
    if (value == nullptr || value[0] != '/') return {};
    return value;
}

std::string accountHome() {
    std::vector<char> buffer(16384);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(geteuid(), &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr) return {};
    if (pw.pw_dir == nullptr || pw.pw_dir[0] != '/') return {};
    // pw_dir points into buffer, so the returned string has to be its own copy.
    return pw.pw_dir;
}

}  // namespace

std::string userCacheFolder() {
    std::string folder = absoluteEnv("XDG_CACHE_HOME");
    if (!folder.empty()) return folder;
    std::string home = absoluteEnv("HOME");
    if (home.empty()) home = accountHome();
    if (home.empty()) return {};
    if (home.back() != '/') home.push_back('/');
    return home + ".cache";
}

std::string moduleFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&moduleFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    std::string path = info.dli_fname;
    if (path.empty() || path[0] != '/') {
        // A program started by a relative name: ask the kernel for its path.
        char self[4096];
        // readlink writes no terminating zero, so the path is taken by its length n.
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return {};
        path.assign(self, static_cast<size_t>(n));
    }
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {};
    // /opt/app/tool gives /opt/app; /tool gives / instead of an empty string.
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string temporaryFolder() { return std::filesystem::temp_directory_path().string(); }

}  // namespace sorvanta::platform
