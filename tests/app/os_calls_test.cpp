// The application's operating-system calls: the single-instance lock between
// processes, and the elevation helper starting the application as the user
// with exactly its two rights.
#include "app/os_calls.h"

#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

extern char** environ;

namespace sorvanta::app {
namespace {

namespace fs = std::filesystem;

// Runs argv with stdout and stderr sent to files; returns the exit status.
int run(std::vector<std::string> argv, const std::string& out = "/dev/null", const std::string& err = "/dev/null",
        char** env = environ) {
    std::vector<char*> words;
    for (auto& word : argv) words.push_back(word.data());
    words.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, words[0], &actions, nullptr, words.data(), env);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string readAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(InstanceLock, OneHolderPerFileAcrossProcesses) {
    test::TempDir dir;
    const std::string path = dir / "run/Sorvanta.SingleInstance";
    {
        auto lock = InstanceLock::acquire(path);
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(fs::status(dir / "run").permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(run({SORVANTA_LOCK_CHILD, path}), 3);
        EXPECT_EQ(run({SORVANTA_LOCK_CHILD, path, "200"}), 3);  // a bounded wait still ends
        // A lock moved to another owner stays held.
        InstanceLock moved = std::move(lock);
        EXPECT_FALSE(lock.held());
        EXPECT_EQ(run({SORVANTA_LOCK_CHILD, path}), 3);
    }
    EXPECT_EQ(run({SORVANTA_LOCK_CHILD, path}), 0);
    EXPECT_TRUE(InstanceLock::acquire(path).held());  // the child's lock ended with it
}

TEST(ReplaceFile, WritesWholeFilesAndRemovesThem) {
    test::TempDir dir;
    const std::string path = dir / "autostart/sorvanta.desktop";
    ASSERT_TRUE(replaceFile(path, "first"));
    ASSERT_TRUE(replaceFile(path, "second"));
    EXPECT_EQ(readAll(path), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "autostart"), fs::directory_iterator()), 1);
    EXPECT_TRUE(removeFileIfPresent(path));
    EXPECT_TRUE(removeFileIfPresent(path));
    EXPECT_FALSE(fs::exists(path));
}

// The app and its helper find each other beside them (the build folder)
// first, else at the installed layout's path relative to their folder.
TEST(CompanionProgram, BesideFirstThenTheInstalledPath) {
    test::TempDir dir;
    const std::string self = dir.write("bin/sorvanta");
    const std::string installed = "../libexec/sorvanta/sorvanta-elevate";
    EXPECT_EQ(companionProgram(self, "sorvanta-elevate", installed), "");
    dir.mkdir("bin/sorvanta-elevate");  // a folder is no program
    EXPECT_EQ(companionProgram(self, "sorvanta-elevate", installed), "");
    const std::string helper = dir.write("libexec/sorvanta/sorvanta-elevate");
    EXPECT_EQ(companionProgram(self, "sorvanta-elevate", installed), helper);  // without ".."
    fs::remove(dir / "bin/sorvanta-elevate");
    const std::string beside = dir.write("bin/sorvanta-elevate");
    EXPECT_EQ(companionProgram(self, "sorvanta-elevate", installed), beside);
    EXPECT_EQ(companionProgram("sorvanta", "sorvanta-elevate", installed), "");  // no folder known
}

// "--version" answers without a display, a lock or a settings file.
TEST(ApplicationVersion, PrintedWithoutADisplay) {
    test::TempDir dir;
    std::string home = "HOME=" + dir.path(), config = "XDG_CONFIG_HOME=" + (dir / "config");
    char* env[] = {home.data(), config.data(), nullptr};
    ASSERT_EQ(run({SORVANTA_APP_BINARY, "--version"}, dir / "out", dir / "err", env), 0) << readAll(dir / "err");
    EXPECT_EQ(readAll(dir / "out"), "Sorvanta " SORVANTA_VERSION "\n");
    EXPECT_FALSE(fs::exists(dir / "config"));  // nothing written
}

// The helper, run as root the way pkexec runs it, starts the program beside
// it as the calling user with CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH only, and
// that program's own children get none.
TEST(ElevationHelper, StartsTheAppBesideItAsTheUserWithTwoCapabilities) {
    if (geteuid() != 0 || !hasElevatedCapabilities()) {
        GTEST_SKIP() << "the elevation helper runs as root (pkexec); this test needs root with CAP_SYS_ADMIN";
    }
    const passwd* nobody = getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    fs::copy_file(SORVANTA_ELEVATE_HELPER, dir / "sorvanta-elevate");
    fs::copy_file(SORVANTA_ELEVATED_PROBE, dir / "sorvanta");

    std::string uidVariable = "PKEXEC_UID=" + std::to_string(nobody->pw_uid);
    std::string unwanted = "LD_PRELOAD=/nothing.so";
    char* env[] = {uidVariable.data(), unwanted.data(), nullptr};
    const std::string out = dir / "out", err = dir / "err";
    ASSERT_EQ(run({dir / "sorvanta-elevate", "DISPLAY=:7", "LC_ALL=C", "--", "--query=a b", "x"}, out, err, env), 0)
        << readAll(err);

    EXPECT_EQ(readAll(out), "started\n");
    const std::string report = readAll(err);  // the app's standard output
    const std::string ids = std::to_string(nobody->pw_uid);
    EXPECT_NE(report.find("app Uid:\t" + ids + "\t" + ids + "\t" + ids + "\t" + ids + "\n"), std::string::npos)
        << report;
    const std::string gid = std::to_string(nobody->pw_gid);
    EXPECT_NE(report.find("app Gid:\t" + gid + "\t" + gid), std::string::npos) << report;
    // CAP_DAC_READ_SEARCH (bit 2) and CAP_SYS_ADMIN (bit 21) = 0x200004.
    for (const char* set : {"CapPrm", "CapEff", "CapAmb", "CapInh"}) {
        EXPECT_NE(report.find(std::string("app ") + set + ":\t0000000000200004\n"), std::string::npos)
            << set << "\n" << report;
    }
    EXPECT_NE(report.find(std::string("app HOME=") + nobody->pw_dir + "\n"), std::string::npos) << report;
    EXPECT_NE(report.find("app arg=--query=a b\napp arg=x\n"), std::string::npos) << report;
    // After dropping its inheritable rights, a program it starts holds none.
    for (const char* set : {"CapPrm", "CapEff", "CapAmb", "CapInh"}) {
        EXPECT_NE(report.find(std::string("child ") + set + ":\t0000000000000000\n"), std::string::npos)
            << set << "\n" << report;
    }
}

TEST(ElevationHelper, RefusesCallersAndVariablesItDoesNotKnow) {
    if (geteuid() != 0) GTEST_SKIP() << "the elevation helper runs as root (pkexec); this test needs root";
    test::TempDir dir;
    chmod(dir.path().c_str(), 0755);
    fs::copy_file(SORVANTA_ELEVATE_HELPER, dir / "sorvanta-elevate");
    fs::copy_file(SORVANTA_ELEVATED_PROBE, dir / "sorvanta");
    const std::string out = dir / "out";
    std::string user = "PKEXEC_UID=65534", root = "PKEXEC_UID=0";
    char* asUser[] = {user.data(), nullptr};
    char* asRoot[] = {root.data(), nullptr};
    char* none[] = {nullptr};
    EXPECT_EQ(run({dir / "sorvanta-elevate", "--"}, out, "/dev/null", none), 1);
    EXPECT_EQ(run({dir / "sorvanta-elevate", "--"}, out, "/dev/null", asRoot), 1);
    EXPECT_EQ(run({dir / "sorvanta-elevate", "LD_PRELOAD=/x.so", "--"}, out, "/dev/null", asUser), 1);
    EXPECT_EQ(run({dir / "sorvanta-elevate", "PATH=/tmp", "--"}, out, "/dev/null", asUser), 1);
    // Without an application beside it or in the installed layout (the
    // folders above it are the test's own).
    const std::string alone = dir.mkdir("x/libexec/sorvanta") + "/sorvanta-elevate";
    fs::copy_file(SORVANTA_ELEVATE_HELPER, alone);
    EXPECT_EQ(run({alone, "--"}, out, "/dev/null", asUser), 1);
    EXPECT_EQ(readAll(out), "");  // nothing was started
}

TEST(Capabilities, DroppingInheritableRightsKeepsTheProcessOwn) {
    // Whatever the process holds, dropping the inheritable rights leaves its
    // own answer unchanged.
    const bool before = hasElevatedCapabilities();
    dropInheritableCapabilities();
    EXPECT_EQ(hasElevatedCapabilities(), before);
}

}  // namespace
}  // namespace sorvanta::app
