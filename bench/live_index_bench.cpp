// The live index on this machine's root file system (drive C), in one run:
//
//   enumeration  scanVolumeMft of "/" (the record enumeration: the file
//                system's folders listed with getdents64, records in the
//                journal layout, folder table and paths) side by side with
//                the directory walk of the same tree; both read the same
//                folders, the enumeration adds the reference numbers and the
//                folder table. Ratio against the walk (target <= 1.2).
//   latency      drive C indexed and followed through vesk_start_indexing;
//                then, one at a time, a file is created under a scratch
//                folder and searched for by its unique name every
//                millisecond until a search finds it. p50 and p95 of the
//                time from creation to the first search that finds it
//                (target p95 <= 200 ms).
//   burst        100,000 empty files created as fast as one thread can; the
//                time from the last creation until the index holds all of
//                them (target <= 2 s), and whether the watch queue overflowed
//                (the follower then stops with the "journal changed" text).
//                The drain rate: files over the time from the first creation
//                until the index holds all of them.
//   tree delete  5,000 folders of 3 files each, indexed, then removed at
//                once; the time from the end of the removal until the index
//                holds none of them, against a 2 s limit.
//   all drives   the same two measures with every fixed drive indexed,
//                merged and followed (vesk_start_indexing with allDrives):
//                latency over 1,000 files, its p95 as a ratio to the 200 ms
//                limit; the burst's drain rate as a ratio to the single
//                drive's rate measured above (target >= 1: following the
//                other drives costs the changed drive nothing).
//
// Needs root (the volume layer). The cache file goes to a temporary
// XDG_CACHE_HOME; the scratch folder is removed afterwards.
//
// Both runs also report the index's memory per entry (entry table and frn
// map, as bench/index_bench.cpp does): keying entries by drive costs none.
//
// Usage: live_index_bench [rounds=5] [samples=200] [burst=100000] [all-drives samples=1000]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_measures.h"
#include "engine/core/engine_state.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "platform/text_encoding.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"

namespace fs = std::filesystem;
using namespace sorvanta;
using namespace sorvanta::bench;

namespace {

// CPU time of the whole process (every thread), in milliseconds.
double cpuMs() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;  // no samples asked for
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

void enumerationAgainstWalk(int rounds) {
    size_t scanned = 0, walked = 0;
    // Wall and CPU time of one run of `index` over "/", its entry count in `count`.
    const auto timed = [](const char* what, size_t& count, auto index) {
        DriveScan scan;
        bool cancelled = false;
        std::string error;
        const auto start = Clock::now();
        const double cpu = cpuMs();
        if (!index(scan, cancelled, error)) {
            std::fprintf(stderr, "%s failed: %s\n", what, error.c_str());
            std::exit(1);
        }
        count = scan.entries.size();
        return std::pair{msSince(start), cpuMs() - cpu};
    };
    const auto scanOnce = [&] {
        return timed("enumeration", scanned, [](DriveScan& scan, bool& cancelled, std::string& error) {
            return scanVolumeMft(u"/", scan, true, 0, cancelled, error);
        });
    };
    const auto walkOnce = [&] {
        return timed("walk", walked, [](DriveScan& scan, bool& cancelled, std::string& error) {
            walkFolder(u"/", scan, true, 0, cancelled, error);
            return true;
        });
    };
    scanOnce();  // warm the caches for both
    walkOnce();
    std::vector<double> scans, walks, scanCpu, walkCpu;
    for (int r = 0; r < rounds; ++r) {
        const auto s = scanOnce();
        const auto w = walkOnce();
        scans.push_back(s.first);
        scanCpu.push_back(s.second);
        walks.push_back(w.first);
        walkCpu.push_back(w.second);
    }
    const double s = median(scans), w = median(walks);
    std::printf("enumeration  %zu entries %.0f ms (cpu %.0f ms) | walk %zu entries %.0f ms (cpu %.0f ms) | "
                "ratio %.2f, cpu ratio %.2f (target <= 1.2)\n",
                scanned, s, median(scanCpu), walked, w, median(walkCpu), s / w, median(scanCpu) / median(walkCpu));
}

bool searchFinds(const std::string& name) {
    char* json = vesk_search_files_json(name.c_str(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 10, false, 0);
    const bool found = json != nullptr && std::string(json).find(name) != std::string::npos;
    vesk_free_string(json);
    return found;
}

void touch(const std::string& path) {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
}

size_t entriesBelow(const std::u16string& folder) {
    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    size_t n = 0;
    for (size_t i = 0; i < store.entries.size(); ++i) {
        const PathParts path = store.entries.path(i);
        if (path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == u'/') ++n;
    }
    return n;
}

// Indexes through the export and waits for the run to end.
void indexThroughExport(const char* what, bool allDrives) {
    const auto start = Clock::now();
    vesk_start_indexing("C", true, allDrives);
    while (vesk_is_indexing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    IndexStore& store = indexStore();
    std::shared_lock lock(store.lock);
    const size_t bytes = store.entries.memoryBytes() + store.frnToIndex.memoryBytes();
    std::printf("vesk_start_indexing(%s) ready in %.0f ms, %zu entries, %.1f bytes/entry (entry table + frn map), "
                "last error \"%s\"\n",
                what, msSince(start), store.entries.size(),
                static_cast<double>(bytes) / static_cast<double>(std::max<size_t>(1, store.entries.size())),
                vesk_last_error());
}

// Creation -> found by search, one file at a time in `folder`; the times in ms.
std::vector<double> latencies(const std::string& folder, const std::string& prefix, int samples) {
    std::mt19937 random(7);
    std::vector<double> out;
    for (int i = 0; i < samples; ++i) {
        // A random pause, so creations fall anywhere in the follower's poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        const std::string name = prefix + std::to_string(i) + "x" + std::to_string(random());
        const auto start = Clock::now();
        touch(folder + "/" + name);
        while (!searchFinds(name)) {
            if (msSince(start) > 5000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        out.push_back(msSince(start));
    }
    return out;
}

struct Burst {
    double createMs = 0;
    double afterLastMs = 0;
    size_t held = 0;
    std::string error;
    double filesPerSecond = 0;  // drained: from the first creation until all are held
};

// `count` files created at once in a new `folder`, then waited for.
Burst burstInto(const std::string& folder, int count) {
    Burst b;
    ::mkdir(folder.c_str(), 0755);
    const std::u16string path = platform::utf8ToUtf16(folder);
    const auto createStart = Clock::now();
    for (int i = 0; i < count; ++i) touch(folder + "/f" + std::to_string(i));
    b.createMs = msSince(createStart);
    const auto lastCreated = Clock::now();
    while ((b.held = entriesBelow(path)) < static_cast<size_t>(count)) {
        b.error = vesk_last_error();
        if (!b.error.empty() || msSince(lastCreated) > 60000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    b.afterLastMs = msSince(lastCreated);
    b.filesPerSecond = static_cast<double>(b.held) * 1000.0 / std::max(1.0, msSince(createStart));
    return b;
}

void printBurst(const char* label, int count, const Burst& b) {
    std::printf("%s%d files created in %.0f ms; index holds %zu of them %.0f ms after the last "
                "(target <= 2000 ms); drained at %.0f files/s; %s\n",
                label, count, b.createMs, b.held, b.afterLastMs, b.filesPerSecond,
                b.error.empty() ? "no overflow" : ("stopped: " + b.error).c_str());
}

// A tree of `folders` folders (in tens under `folder`), each holding
// `filesEach` files, made and indexed, then removed at once as a recursive
// delete does (every file and folder reported): the time from the end of the
// removal until the index holds none of it.
void treeDelete(const std::string& folder, int folders, int filesEach) {
    ::mkdir(folder.c_str(), 0755);
    for (int d = 0; d < folders; ++d) {
        const std::string group = folder + "/g" + std::to_string(d / 10);
        ::mkdir(group.c_str(), 0755);
        const std::string leaf = group + "/d" + std::to_string(d);
        ::mkdir(leaf.c_str(), 0755);
        for (int f = 0; f < filesEach; ++f) touch(leaf + "/f" + std::to_string(f));
    }
    const std::u16string path = platform::utf8ToUtf16(folder);
    const size_t made = static_cast<size_t>(folders) * (filesEach + 1) + (folders + 9) / 10;
    const auto madeAt = Clock::now();
    while (entriesBelow(path) < made && msSince(madeAt) < 60000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto removeStart = Clock::now();
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    const double removeMs = msSince(removeStart);
    const auto removed = Clock::now();
    size_t left = 0;
    while ((left = entriesBelow(path)) > 0 && msSince(removed) < 600000) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const double afterMs = msSince(removed);
    std::printf("tree delete  %d folders, %zu items removed in %.0f ms; index holds %zu of them %.0f ms after "
                "(%.2f of the 2000 ms limit)\n",
                folders, made, removeMs, left, afterMs, afterMs / 2000.0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
    const int burst = argc > 3 ? std::atoi(argv[3]) : 100000;
    const int allSamples = argc > 4 ? std::atoi(argv[4]) : 1000;
    if (!platform::probeVolume(u'C')) {
        std::fprintf(stderr, "the volume of drive C cannot be opened: run as root\n");
        return 1;
    }
    char cacheHome[] = "/tmp/sorvanta-bench-cache-XXXXXX";
    if (::mkdtemp(cacheHome) == nullptr) return 1;
    ::setenv("XDG_CACHE_HOME", cacheHome, 1);
    char scratch[] = "/var/tmp/sorvanta-live-bench-XXXXXX";  // on drive C, not a tmpfs
    if (::mkdtemp(scratch) == nullptr) return 1;

    enumerationAgainstWalk(rounds);

    // Drive C indexed through the export, then followed.
    indexThroughExport("C", false);
    const std::vector<double> single = latencies(scratch, "lat", samples);
    std::printf("latency      create -> found by search: p50 %.0f ms, p95 %.0f ms, max %.0f ms over %d files "
                "(target p95 <= 200 ms)\n",
                percentile(single, 0.5), percentile(single, 0.95), percentile(single, 1.0), samples);
    while (entriesBelow(platform::utf8ToUtf16(scratch)) < static_cast<size_t>(samples)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const Burst singleBurst = burstInto(std::string(scratch) + "/burst", burst);
    printBurst("burst        ", burst, singleBurst);
    treeDelete(std::string(scratch) + "/tree", 5000, 3);

    // Every fixed drive, merged and followed; the changes land on drive C,
    // one of the merged drives.
    indexThroughExport("all drives", true);
    const std::vector<double> all = latencies(scratch, "all", allSamples);
    const double p95 = percentile(all, 0.95);
    std::printf("all drives   latency create -> found by search: p50 %.0f ms, p95 %.0f ms, max %.0f ms over %d files; "
                "p95 / 200 ms limit = %.2f (target <= 1)\n",
                percentile(all, 0.5), p95, percentile(all, 1.0), allSamples, p95 / 200.0);
    const Burst allBurst = burstInto(std::string(scratch) + "/burst-all", burst);
    printBurst("all drives   burst ", burst, allBurst);
    std::printf("all drives   drain rate / single-drive drain rate = %.2f (target >= 1)\n",
                allBurst.filesPerSecond / std::max(1.0, singleBurst.filesPerSecond));

    engineState().liveGeneration.fetch_add(1);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::remove_all(cacheHome, ignored);
    return 0;
}
