// Per-user folders for tests: XDG_CACHE_HOME and XDG_DATA_HOME point into one
// temporary folder for the whole test process (set once, before the engine or
// GIO first reads them, and removed at exit), so that cache files and the
// trash of the tests never touch the real user's.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace sorvanta::test {

struct UserFolders {
    std::string base;
    std::string cacheHome;  // $XDG_CACHE_HOME
    std::string dataHome;   // $XDG_DATA_HOME
    std::string cacheFolder() const { return cacheHome + "/Sorvanta/Cache"; }
};

inline const UserFolders& testUserFolders() {
    static const UserFolders folders = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "sorvanta-user-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        UserFolders f{pattern, pattern + "/cache", pattern + "/data"};
        std::filesystem::create_directories(f.cacheHome);
        std::filesystem::create_directories(f.dataHome);
        setenv("XDG_CACHE_HOME", f.cacheHome.c_str(), 1);
        setenv("XDG_DATA_HOME", f.dataHome.c_str(), 1);
        static const std::string removeAtExit = f.base;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(removeAtExit, ignored);
        });
        return f;
    }();
    return folders;
}

}  // namespace sorvanta::test
