// Indexing speed on this machine's root file system, side by side in one run
// with two peer tools over the same tree, and cache-restore speed against the
// limit (reading the cache file's bytes).
//
//   walk     the engine's directory walk of "/" (drive C) into an index, and
//            its install into the store (frn map included): the index is
//            searchable at the end of it
//   fd       fdfind -uu --one-file-system . / > /dev/null
//   updatedb updatedb.plocate over the same tree: every other mount point
//            pruned, no name or type pruned, database to a temporary file
//   read     the cache file's bytes read into memory (page cached)
//   restore  reading and validating the cache file into an index, and its install
//
// Everything runs once to warm the caches, then `rounds` times alternating;
// medians are reported. The walk's peak memory is measured in a child
// process that does nothing but walk (its maximum resident set).
//
// Figures behind choices in the engine, measured on the development virtual
// machine (2 hardware threads):
//   - first touching fresh memory: 84 MiB took 570 ms in 4 KiB pages and
//     14 ms in 2 MiB pages (platform/memory_hints.h: large blocks go in
//     large pages);
//   - the walk's assembly writing fresh record memory for a root file system
//     of 450,000 entries: 45 ms on one thread when the host had taken the
//     memory back (directory_walk.cpp: the assembly reuses the workers'
//     record pages and runs on several threads).
//
// Usage: index_bench [rounds=5]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "bench/bench_measures.h"
#include "engine/features/cache/cache_file.h"
#include "engine/core/index_store.h"
#include "engine/features/indexing/directory_walk.h"

namespace fs = std::filesystem;
using namespace sorvanta;

using namespace sorvanta::bench;

namespace {

double millisecondsOf(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Every mount point but "/", for updatedb to prune: the walk and fd stay on
// the root file system, so updatedb must too.
std::string otherMountPoints() {
    std::ifstream in("/proc/self/mountinfo");
    std::string line, out;
    while (std::getline(in, line)) {
        char mountPoint[4096];
        if (std::sscanf(line.c_str(), "%*s %*s %*s %*s %4095s", mountPoint) != 1) continue;
        if (std::strcmp(mountPoint, "/") == 0 || std::strchr(mountPoint, '\\') != nullptr) continue;
        if (out.find(std::string(mountPoint) + " ") != std::string::npos) continue;
        out += mountPoint;
        out += ' ';
    }
    if (!out.empty()) out.pop_back();
    return out;
}

bool walkRoot(DriveScan& scan, unsigned workers = 0) {
    bool cancelled = false;
    std::string error;
    if (!walkFolder(u"/", scan, true, 0, cancelled, error, 0, workers)) {
        std::fprintf(stderr, "walk failed: %s\n", error.c_str());
        return false;
    }
    return true;
}

double walkAndInstall(IndexStore& store, size_t& entries, unsigned workers = 0) {
    return millisecondsOf([&] {
        DriveScan scan;
        if (!walkRoot(scan, workers)) std::exit(1);
        entries = scan.entries.size();
        std::unique_lock lock(store.lock);
        installDriveScan(store, std::move(scan));
    });
}

double readBytes(const std::string& path, std::vector<unsigned char>& buffer, size_t& total) {
    return millisecondsOf([&] {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        total = 0;
        for (;;) {
            const ssize_t n = read(fd, buffer.data(), buffer.size());
            if (n <= 0) break;
            total += static_cast<size_t>(n);
        }
        close(fd);
    });
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--walk-once") == 0) {
        // The child of the memory measurement: walk and install, nothing
        // else; its own peak resident set goes to the file named third.
        IndexStore store;
        size_t entries = 0;
        walkAndInstall(store, entries, argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0);
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        std::printf("%zu entries, peak %ld KiB\n", entries, self.ru_maxrss);
        if (argc > 3) std::ofstream(argv[3]) << self.ru_maxrss;
        return 0;
    }
    const bool restoreOnly = argc > 1 && std::strcmp(argv[1], "--restore-only") == 0;  // for profiling
    const int rounds = restoreOnly ? 20 : argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;

    char cacheHome[] = "/tmp/sorvanta-index-bench-XXXXXX";
    if (mkdtemp(cacheHome) == nullptr) return 1;
    setenv("XDG_CACHE_HOME", cacheHome, 1);
    const std::string database = std::string(cacheHome) + "/plocate.db";
    const std::vector<std::string> fdCommand = {"fdfind", "-uu", "--one-file-system", ".", "/"};
    const std::vector<std::string> updatedbCommand = {
        "updatedb.plocate", "--output", database, "--database-root", "/", "--prunefs", "", "--prunenames", "",
        "--prunepaths", otherMountPoints(), "--require-visibility", "no", "--prune-bind-mounts", "no"};

    // Peak memory of a process that only walks and installs (measured by
    // itself, and first: a spawned child's peak counts the memory of its
    // parent at the time).
    char self[4096];
    const ssize_t selfLength = readlink("/proc/self/exe", self, sizeof self - 1);
    self[selfLength > 0 ? selfLength : 0] = '\0';
    const std::string peakFile = std::string(cacheHome) + "/peak";
    long peakKiB = 0;
    const bool measured =
        !restoreOnly && runQuietly({self, "--walk-once", "0", peakFile}) && (std::ifstream(peakFile) >> peakKiB);

    IndexStore store;
    size_t entries = 0;
    // Warm-up round: page and dentry caches hold the tree for everyone.
    walkAndInstall(store, entries);
    const bool haveFd = !restoreOnly && runQuietly(fdCommand);
    const bool haveUpdatedb = !restoreOnly && runQuietly(updatedbCommand);

    std::vector<double> walk, fd, updatedb;
    for (int r = 0; r < (restoreOnly ? 1 : rounds); ++r) {
        walk.push_back(walkAndInstall(store, entries));
        if (haveFd) fd.push_back(millisecondsOf([&] { runQuietly(fdCommand); }));
        if (haveUpdatedb) updatedb.push_back(millisecondsOf([&] { runQuietly(updatedbCommand); }));
    }

    // Cache: write the index, then restore it side by side with reading its bytes.
    const CacheRecord record{u"C", true, false, 0, 0};
    double writeMs = 0;
    {
        std::shared_lock lock(store.lock);
        writeMs = millisecondsOf([&] { writeCacheFile(store, record); });
    }
    const std::string cacheFile = std::string(cacheHome) + "/Sorvanta/Cache/index-C-with-dirs.bin";
    std::vector<unsigned char> buffer(size_t{1} << 20);
    size_t fileBytes = 0;
    std::vector<double> readMs, restoreMs, installMs;
    IndexStore restored;
    for (int r = 0; r <= rounds; ++r) {
        const double read = readBytes(cacheFile, buffer, fileBytes);
        double install = 0;
        const double restore = millisecondsOf([&] {
            auto snapshot = readCacheFile(u"C", true, false);
            if (!snapshot) std::exit(2);
            install = millisecondsOf([&] {
                std::unique_lock lock(restored.lock);
                installDriveScan(restored, std::move(snapshot->scan));
            });
        });
        if (r == 0) continue;  // warm-up
        readMs.push_back(read);
        restoreMs.push_back(restore);
        installMs.push_back(install);
    }

    std::printf("entries indexed        %zu (root file system, folders included)\n", entries);
    std::printf("walk + install         %8.1f ms\n", median(walk));
    if (haveFd) {
        std::printf("fdfind                 %8.1f ms   walk/fd       = %.2f (target <= 0.5)\n", median(fd),
                    median(walk) / median(fd));
    } else {
        std::printf("fdfind                 not available\n");
    }
    if (haveUpdatedb) {
        std::printf("updatedb.plocate       %8.1f ms   walk/updatedb = %.2f (target <= 0.3)\n", median(updatedb),
                    median(walk) / median(updatedb));
    } else {
        std::printf("updatedb.plocate       not available\n");
    }
    if (measured) {
        std::printf("walk peak memory       %8.1f MiB (%.0f bytes/entry, maximum resident set of a walk-only process)\n",
                    peakKiB / 1024.0, peakKiB * 1024.0 / std::max<size_t>(entries, 1));
    }
    std::printf("index memory           %8.1f MiB (%.0f bytes/entry: entry table + frn map)\n",
                (store.entries.memoryBytes() + store.frnToIndex.memoryBytes()) / 1048576.0,
                double(store.entries.memoryBytes() + store.frnToIndex.memoryBytes()) / std::max<size_t>(entries, 1));
    std::printf("cache file             %8.1f MiB, written in %.1f ms\n", fileBytes / 1048576.0, writeMs);
    std::printf("read file bytes        %8.1f ms\n", median(readMs));
    std::printf("restore from cache     %8.1f ms   restore/read  = %.2f (target <= 5); install (frn map) %.1f ms\n",
                median(restoreMs), median(restoreMs) / median(readMs), median(installMs));

    std::error_code ignored;
    fs::remove_all(cacheHome, ignored);
    return 0;
}
