// Two start-up figures as a client of the C interface sees them, each timed
// in a process of its own (the way a client starts) and side by side in one
// run with its limit:
//
//   restore  vesk_load_cached_index of a cache file of N entries (this
//            machine's paths repeated under prefixes, bench_paths.h) in a
//            new process, against reading the same file's bytes in a new
//            process (page cached). Target: restore/read <= 4 in every round.
//            The restore's system time is shown beside it: the kernel's copy
//            of the file and the memory it provides. A round whose memory
//            comes fresh from a virtual machine's host (one that takes freed
//            memory back) shows several times the usual. The rounds run back
//            to back; then a few restores each after the machine sat idle
//            (as a client's first start usually comes), each beside the
//            floor for that case: a process that does nothing but take the
//            restore's fresh memory (its peak less the read's), in large
//            pages on every core, after the same idle time.
//   ready    vesk_start_indexing of drive C (the root file system) with no
//            cache file, until vesk_is_index_ready: with rights (root) the
//            drive is read through the volume enumeration. Against
//            `fdfind -uu --one-file-system . /` over the same tree, in
//            alternate rounds. Target: ready/fd <= 0.4 in every round. The
//            time until vesk_is_indexing turns false (the cache file
//            written) is shown beside it.
//
// Every round's ratio is printed, then the median and the worst.
//
// Usage: restore_ready_bench [rounds=5] [entries=1200000,2500000] [ready=1]
//        restore_ready_bench --make <entries> <cache home>   (then, to profile:
//        restore_ready_bench --restore <cache home> <result file>)
//        restore_ready_bench --provide <MiB> <result file>   (the floor alone)
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <shared_mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_measures.h"
#include "bench/bench_paths.h"
#include "engine/core/index_store.h"
#include "engine/features/cache/cache_file.h"
#include "platform/memory_hints.h"
#include "platform/worker_threads.h"
#include "sorvanta/engine.h"

namespace fs = std::filesystem;
using namespace sorvanta;
using namespace sorvanta::bench;

namespace {

std::string selfPath() {
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    self[n > 0 ? n : 0] = '\0';
    return self;
}

// Runs this program in `mode` in a new process; the numbers it wrote.
std::vector<double> child(const std::string& mode, const std::string& argument, const std::string& scratch) {
    const std::string out = scratch + "/child-result";
    fs::remove(out);
    if (!runQuietly({selfPath(), mode, argument, out})) {
        std::fprintf(stderr, "%s %s failed\n", mode.c_str(), argument.c_str());
        std::exit(1);
    }
    std::ifstream in(out);
    std::vector<double> values;
    for (double v = 0; in >> v;) values.push_back(v);
    return values;
}

void write(const std::string& out, const std::vector<double>& values) {
    std::ofstream file(out);
    for (double v : values) file << v << '\n';
}

// ---- the children -----------------------------------------------------------

// This program's peak resident memory, in MiB (VmHWM: getrusage would
// report the parent's peak, which it inherits).
double peakMiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    }
    return 0;
}

int readChild(const std::string& file, const std::string& out) {
    std::vector<unsigned char> buffer(size_t{1} << 20);
    const auto start = Clock::now();
    const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
    size_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n <= 0) break;
        total += static_cast<size_t>(n);
    }
    close(fd);
    write(out, {msSince(start), double(total), peakMiB()});
    return 0;
}

// This process's system time so far, in milliseconds (every thread's).
double systemMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
}

int restoreChild(const std::string& cacheHome, const std::string& out) {
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    const double systemBefore = systemMs();
    const auto start = Clock::now();
    if (!vesk_load_cached_index("C", true, false)) return 1;
    const double elapsed = msSince(start);
    write(out, {elapsed, double(vesk_indexed_file_count()), systemMs() - systemBefore, peakMiB()});
    return 0;
}

// Takes `mib` MiB of fresh memory the way a restore does (large pages, each
// provided in one call), split over every core, and touches nothing else.
int provideChild(double mib, const std::string& out) {
    const size_t bytes = static_cast<size_t>(mib * 1048576.0);
    const size_t threads = std::max(1u, std::thread::hardware_concurrency());
    const auto start = Clock::now();
    platform::LargeBlock block(bytes);
    const size_t share = platform::roundUpToLargePages(bytes / threads);
    platform::runOnThreads(threads, [&](size_t t) {
        const size_t begin = std::min(bytes, t * share);
        const size_t end = t + 1 == threads ? bytes : std::min(bytes, begin + share);
        platform::provideLargePages(block.data() + begin, end - begin);
    });
    write(out, {msSince(start), double(threads)});
    return 0;
}

int readyChild(const std::string& cacheHome, const std::string& out) {
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    const auto start = Clock::now();
    if (!vesk_start_indexing("C", true, false)) return 1;
    while (!vesk_is_index_ready() && vesk_is_indexing()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double ready = msSince(start);
    while (vesk_is_indexing()) std::this_thread::sleep_for(std::chrono::microseconds(200));
    const double done = msSince(start);
    if (!vesk_is_index_ready()) return 1;
    write(out, {ready, done, double(vesk_indexed_file_count())});
    vesk_unload_index();
    return 0;
}

// ---- the rows ----------------------------------------------------------------

// Writes the cache file of drive C (folders included) holding `wanted`
// entries under `cacheHome`.
void makeCacheFile(size_t wanted, const std::string& cacheHome) {
    setenv("XDG_CACHE_HOME", cacheHome.c_str(), 1);
    bench::installPaths(bench::collectPaths(wanted));
    {
        IndexStore& store = indexStore();
        std::shared_lock lock(store.lock);
        if (!writeCacheFile(store, CacheRecord{u"C", true, false, 0, 0})) {
            std::fprintf(stderr, "cache file not written\n");
            std::exit(1);
        }
    }
    vesk_unload_index();
}

void restoreRow(size_t wanted, int rounds, const std::string& scratch) {
    const std::string cacheHome = scratch + "/restore-" + std::to_string(wanted);
    makeCacheFile(wanted, cacheHome);
    const std::string file = cacheHome + "/Sorvanta/Cache/index-C-with-dirs.bin";
    child("--read", file, scratch);  // page cache warm for both
    std::vector<double> reads, restores, ratios;
    size_t entries = 0;
    double bytes = 0;
    for (int r = 0; r < rounds; ++r) {
        const std::vector<double> read = child("--read", file, scratch);
        const std::vector<double> restore = child("--restore", cacheHome, scratch);
        reads.push_back(read[0]);
        bytes = read[1];
        restores.push_back(restore[0]);
        entries = static_cast<size_t>(restore[1]);
        ratios.push_back(restore[0] / read[0]);
        std::printf("  restore %zu round %d: read %6.1f ms, restore %6.1f ms (system %5.1f ms), ratio %.2f\n",
                    entries, r + 1, read[0], restore[0], restore[2], ratios.back());
    }
    std::printf("restore  %zu entries, %.0f MiB file: read %.1f ms, restore %.1f ms (new process each); "
                "restore/read median %.2f, worst %.2f (target <= 4 every round)\n",
                entries, bytes / 1048576.0, median(reads), median(restores), median(ratios), worst(ratios));
    std::fflush(stdout);

    // Freed memory goes back to such a host a couple of seconds after it is
    // freed; these rounds wait longer than that.
    constexpr auto kIdle = std::chrono::seconds(3);
    std::vector<double> idleRatios, floorRatios;
    for (int r = 0; r < std::min(rounds, 3); ++r) {
        const std::vector<double> read = child("--read", file, scratch);
        std::this_thread::sleep_for(kIdle);
        const std::vector<double> restore = child("--restore", cacheHome, scratch);
        const double freshMiB = std::max(0.0, restore[3] - read[2]);
        std::this_thread::sleep_for(kIdle);
        const std::vector<double> floor = child("--provide", std::to_string(freshMiB), scratch);
        idleRatios.push_back(restore[0] / read[0]);
        floorRatios.push_back(floor[0] / read[0]);
        std::printf(
            "  restore %zu after %llds idle: read %6.1f ms, restore %6.1f ms (system %5.1f ms), ratio %.2f; "
            "its %.0f MiB of fresh memory alone on %.0f threads: %6.1f ms, ratio %.2f\n",
            entries, static_cast<long long>(kIdle.count()), read[0], restore[0], restore[2], idleRatios.back(),
            freshMiB, floor[1], floor[0], floorRatios.back());
    }
    std::printf(
        "restore  %zu entries after idle: restore/read median %.2f; fresh memory alone/read median %.2f, "
        "best %.2f\n",
        entries, median(idleRatios), median(floorRatios), *std::min_element(floorRatios.begin(), floorRatios.end()));
    std::fflush(stdout);
    fs::remove_all(cacheHome);
}

void readyRow(int rounds, const std::string& scratch) {
    if (geteuid() != 0) {
        std::printf("ready    skipped: needs root (the volume enumeration)\n");
        return;
    }
    const std::vector<std::string> fd = {"fdfind", "-uu", "--one-file-system", ".", "/"};
    const std::string cacheHome = scratch + "/ready";
    const auto fresh = [&] {
        fs::remove_all(cacheHome);
        fs::create_directories(cacheHome);
    };
    fresh();
    child("--ready", cacheHome, scratch);  // caches warm for both
    const bool haveFd = runQuietly(fd);
    std::vector<double> readies, dones, fds, ratios;
    size_t entries = 0;
    for (int r = 0; r < rounds; ++r) {
        fresh();
        const std::vector<double> ready = child("--ready", cacheHome, scratch);
        readies.push_back(ready[0]);
        dones.push_back(ready[1]);
        entries = static_cast<size_t>(ready[2]);
        if (!haveFd) continue;
        const auto start = Clock::now();
        runQuietly(fd);
        fds.push_back(msSince(start));
        ratios.push_back(ready[0] / fds.back());
        std::printf("  ready round %d: start to ready %6.1f ms (cache written at %6.1f ms), fd %6.1f ms, ratio %.2f\n",
                    r + 1, ready[0], ready[1], fds.back(), ratios.back());
    }
    std::printf("ready    %zu entries (drive C, with rights): start to ready %.1f ms, to cache written %.1f ms; "
                "fd %.1f ms; ready/fd median %.2f, worst %.2f (target <= 0.4 every round)\n",
                entries, median(readies), median(dones), median(fds), median(ratios), worst(ratios));
    std::fflush(stdout);
    fs::remove_all(cacheHome);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--read") == 0) return readChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--restore") == 0) return restoreChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--ready") == 0) return readyChild(argv[2], argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--provide") == 0) return provideChild(std::atof(argv[2]), argv[3]);
    if (argc == 4 && std::strcmp(argv[1], "--make") == 0) {  // a cache file to profile the restore with
        makeCacheFile(static_cast<size_t>(std::atoll(argv[2])), argv[3]);
        return 0;
    }

    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<size_t> sizes;
    std::stringstream list(argc > 2 ? argv[2] : "1200000,2500000");
    for (std::string item; std::getline(list, item, ',');) {
        if (std::atoll(item.c_str()) > 0) sizes.push_back(static_cast<size_t>(std::atoll(item.c_str())));
    }
    const bool ready = argc > 3 ? std::atoi(argv[3]) != 0 : true;

    char scratch[] = "/tmp/sorvanta-restore-ready-XXXXXX";
    if (mkdtemp(scratch) == nullptr) return 1;
    for (size_t wanted : sizes) restoreRow(wanted, rounds, scratch);
    if (ready) readyRow(rounds, scratch);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return 0;
}
