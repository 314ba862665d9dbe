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
//
// Needs root (the volume layer). The cache file goes to a temporary
// XDG_CACHE_HOME; the scratch folder is removed afterwards.
//
// Usage: live_index_bench [rounds=5] [samples=200] [burst=100000]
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

#include "engine/core/engine_state.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/features/indexing/volume_enumeration.h"
#include "platform/text_encoding.h"
#include "platform/volume.h"
#include "sorvanta/engine.h"

namespace fs = std::filesystem;
using namespace sorvanta;
using Clock = std::chrono::steady_clock;

namespace {

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// CPU time of the whole process (every thread), in milliseconds.
double cpuMs() {
    rusage usage {};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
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
        const TextView path = store.entries.path(i);
        if (path.size() > folder.size() && path.startsWith(folder) && path[folder.size()] == u'/') ++n;
    }
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const int samples = argc > 2 ? std::atoi(argv[2]) : 200;
    const int burst = argc > 3 ? std::atoi(argv[3]) : 100000;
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
    const auto indexStart = Clock::now();
    vesk_start_indexing("C", true, false);
    while (vesk_is_indexing()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::printf("vesk_start_indexing(C) ready in %.0f ms, %lld entries, last error \"%s\"\n", msSince(indexStart),
                static_cast<long long>(vesk_indexed_file_count()), vesk_last_error());

    std::mt19937 random(7);
    std::vector<double> latencies;
    for (int i = 0; i < samples; ++i) {
        // A random pause, so creations fall anywhere in the follower's poll.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 60));
        const std::string name = "lat" + std::to_string(i) + "x" + std::to_string(random());
        const auto start = Clock::now();
        touch(std::string(scratch) + "/" + name);
        while (!searchFinds(name)) {
            if (msSince(start) > 5000) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        latencies.push_back(msSince(start));
    }
    std::printf("latency      create -> found by search: p50 %.0f ms, p95 %.0f ms, max %.0f ms over %d files "
                "(target p95 <= 200 ms)\n",
                percentile(latencies, 0.5), percentile(latencies, 0.95), percentile(latencies, 1.0), samples);

    const std::string burstFolder = std::string(scratch) + "/burst";
    ::mkdir(burstFolder.c_str(), 0755);
    const std::u16string burstPath = platform::utf8ToUtf16(burstFolder);
    while (entriesBelow(platform::utf8ToUtf16(scratch)) < static_cast<size_t>(samples) + 1) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const auto createStart = Clock::now();
    for (int i = 0; i < burst; ++i) touch(burstFolder + "/f" + std::to_string(i));
    const double createMs = msSince(createStart);
    const auto lastCreated = Clock::now();
    size_t held = 0;
    std::string error;
    while ((held = entriesBelow(burstPath)) < static_cast<size_t>(burst)) {
        error = vesk_last_error();
        if (!error.empty() || msSince(lastCreated) > 60000) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::printf("burst        %d files created in %.0f ms; index holds %zu of them %.0f ms after the last "
                "(target <= 2000 ms); %s\n",
                burst, createMs, held, msSince(lastCreated),
                error.empty() ? "no overflow" : ("stopped: " + error).c_str());

    engineState().liveGeneration.fetch_add(1);
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    fs::remove_all(cacheHome, ignored);
    return 0;
}
