// Ending the process is safe at any moment: a client whose process exits
// while indexing runs, live updates apply changes and searches walk the
// index must end normally, with no signal. Many runs in child processes,
// each exiting at another moment.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "support/scratch_mount.h"
#include "support/temp_dir.h"

extern char** environ;

namespace sorvanta {
namespace {

// This process's environment with `overrides` ("NAME=value") in place of
// the variables of those names.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides) {
    std::vector<std::string> out;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const std::string& o : overrides) replaced |= entry.compare(0, o.find('=') + 1, o, 0, o.find('=') + 1) == 0;
        if (!replaced) out.push_back(entry);
    }
    out.insert(out.end(), overrides.begin(), overrides.end());
    return out;
}

// Runs the child and returns its wait status.
int runChild(const std::string& folder, int run, const std::vector<std::string>& environment) {
    const std::string number = std::to_string(run);
    const char* argv[] = {SORVANTA_EXIT_CHILD, folder.c_str(), number.c_str(), nullptr};
    std::vector<char*> envp;
    for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, SORVANTA_EXIT_CHILD, nullptr, nullptr, const_cast<char**>(argv), envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    return status;
}

TEST(ExitWhileBusy, TheProcessEndsCleanlyAtAnyMoment) {
    // On a file system of its own, so that with rights it is enumerated and
    // followed live; without rights it is walked.
    test::ScratchMount mount;
    test::TempDir elsewhere;
    const std::string folder = mount.mounted() ? mount.path() : elsewhere.path();
    test::TempDir cache;
    // The test is about signals; leak reports of threads cut off by the exit are not.
    const char* asan = ::getenv("ASAN_OPTIONS");
    const auto environment = environmentWith(
        {"XDG_CACHE_HOME=" + cache.path(), "ASAN_OPTIONS=" + std::string(asan ? asan : "") + ":detect_leaks=0"});
    for (int run = 0; run < 200; ++run) {
        const int status = runChild(folder, run, environment);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": " << (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                                              : "status " + std::to_string(status));
    }
}

}  // namespace
}  // namespace sorvanta
