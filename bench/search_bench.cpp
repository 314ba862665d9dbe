// Search speed on a million realistic paths, side by side with the limit (a
// plain case-insensitive scan of the same path bytes) and with plocate over
// the same path list.
//
// The paths are this machine's own (the folders of the root file system),
// repeated under different top folders until there are a million. Each query
// runs several times; the median is reported.
//
// The rows (a2), (a3), (c2) and (d) are the keystroke figures to hold at
// 2.5 million entries: (a2) within 30 ms, (a3) within 10 ms, (c2) within
// 40 ms, (d) within the plain scan.
//
// Usage: search_bench [entries=1000000] [runs=9] [only rows whose label holds this]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench/bench_paths.h"
#include "sorvanta/engine.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace sorvanta::bench;

namespace {

using Clock = std::chrono::steady_clock;

double medianMs(int runs, const std::function<void()>& work) {
    std::vector<double> times;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// The limit: every path's bytes scanned once for the needle, ignoring ASCII
// case, the way the simplest possible search would.
size_t plainScan(const std::string& all, const std::vector<uint32_t>& starts, const std::string& needle) {
    unsigned char fold[256];
    for (int c = 0; c < 256; ++c) fold[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    size_t hits = 0;
    const size_t m = needle.size();
    for (size_t e = 0; e + 1 < starts.size(); ++e) {
        const char* p = all.data() + starts[e];
        const size_t n = starts[e + 1] - starts[e];
        for (size_t i = 0; i + m <= n; ++i) {
            size_t k = 0;
            while (k < m && fold[static_cast<unsigned char>(p[i + k])] == static_cast<unsigned char>(needle[k])) ++k;
            if (k == m) {
                ++hits;
                break;
            }
        }
    }
    return hits;
}

// Writes the path list as a locate database (the mlocate format: big-endian
// header, then each folder with its entries) for plocate-build.
bool writeLocateDatabase(const std::vector<std::string>& paths, const std::string& file) {
    std::map<std::string, std::vector<std::string>> children;
    for (const auto& p : paths) {
        const size_t slash = p.rfind('/');
        std::string parent = slash == 0 ? "/" : p.substr(0, slash);
        children[parent].push_back(p.substr(slash + 1));
        // Make sure every folder on the way is listed.
        while (parent != "/") {
            const size_t s = parent.rfind('/');
            const std::string up = s == 0 ? "/" : parent.substr(0, s);
            auto& list = children[up];
            const std::string name = parent.substr(s + 1);
            if (list.empty() || list.back() != name) list.push_back(name);
            parent = up;
        }
    }
    std::ofstream out(file, std::ios::binary);
    auto u32 = [&](uint32_t v) {
        const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
        out.write(b, 4);
    };
    out.write("\0mlocate", 8);
    u32(0);             // configuration block size
    out.put(0);         // version
    out.put(0);         // require visibility: no
    out.put(0).put(0);  // padding
    out.write("/", 2);  // root, NUL-terminated
    for (auto& [dir, names] : children) {
        std::sort(names.begin(), names.end());
        names.erase(std::unique(names.begin(), names.end()), names.end());
        for (int i = 0; i < 16; ++i) out.put(0);  // folder time (8+4) and padding (4)
        out.write(dir.c_str(), static_cast<std::streamsize>(dir.size() + 1));
        for (const auto& name : names) {
            const std::string full = (dir == "/" ? "" : dir) + "/" + name;
            out.put(children.count(full) ? 1 : 0);
            out.write(name.c_str(), static_cast<std::streamsize>(name.size() + 1));
        }
        out.put(2);
    }
    return static_cast<bool>(out);
}

int runCommand(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const size_t wanted = argc > 1 ? std::stoul(argv[1]) : 1000000;
    const int runs = argc > 2 ? std::stoi(argv[2]) : 9;
    const std::string only = argc > 3 ? argv[3] : "";

    const auto paths = collectPaths(wanted);
    const size_t storeBytes = installPaths(paths);
    std::string all;
    std::vector<uint32_t> starts;
    for (const auto& p : paths) {
        starts.push_back(static_cast<uint32_t>(all.size()));
        all += p;
    }
    starts.push_back(static_cast<uint32_t>(all.size()));
    std::printf("entries %zu, average path %.1f bytes, store %.1f bytes per entry (target <= 100), "
                "of which the trigram filter %.1f (built in %.0f ms behind the install)\n",
                paths.size(), double(all.size()) / paths.size(), double(storeBytes) / paths.size(),
                double(filterBytes()) / paths.size(), filterBuildMs());

    const std::string db = (fs::temp_directory_path() / "sorvanta-bench.plocate").string();
    const std::string mdb = db + ".mlocate";
    const bool plocate = writeLocateDatabase(paths, mdb) && runCommand({"plocate-build", mdb, db}) == 0;
    if (!plocate) std::printf("plocate-build not available: no plocate column\n");

    struct Query {
        const char* label;
        std::string query;
        std::string scanNeedle;     // what the plain scan looks for
        std::string plocateNeedle;  // empty: plocate cannot answer the same question
        std::vector<std::string> plocateExtra;
    };
    const std::vector<Query> queries = {
        {"(a) one word", "config", "config", "config", {}},
        {"(a2) python", "python", "python", "python", {}},
        {"(a3) rare word", "zqxvkwj", "zqxvkwj", "zqxvkwj", {}},
        {"(b) two words", "lib python", "python", "", {}},
        {"(c) wildcard", "*.conf", ".conf", "*.conf", {}},
        {"(c2) wildcard", "*.so", ".so", "*.so", {}},
        {"(d) path:", "path:share/doc", "share/doc", "share/doc", {}},
        {"(e) regex:", "regex:^lib.*\\.so\\.[0-9]+$", "lib", "^.*/lib[^/]*\\.so\\.[0-9]+$", {"--regex"}},
        {"(f) ext: alone", "ext:png", ".png", "*.png", {}},
        {"(g) fuzzy:", "fuzzy:pyhton", "python", "", {}},
        {"(h) fuzzy: long", "fuzzy:configuraton", "configuration", "", {}},
    };
    std::printf("%-16s %10s %10s %8s %10s %8s %9s %9s\n", "query", "sorvanta", "scan", "x scan", "plocate", "x plocate",
                "visited", "matched");
    for (const auto& q : queries) {
        if (std::string(q.label).find(only) == std::string::npos) continue;
        const double ours = medianMs(runs, [&] {
            char* text = vesk_search_files_json(q.query.c_str(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, 2000,
                                                false, 0);
            vesk_free_string(text);
        });
        SearchTiming timing{};
        vesk_get_last_search_timing(&timing);
        volatile size_t sink = 0;
        const double scan = medianMs(runs, [&] { sink = sink + plainScan(all, starts, q.scanNeedle); });
        double theirs = 0;
        if (plocate && !q.plocateNeedle.empty()) {
            std::vector<std::string> args = {"plocate", "-d", db, "-i", "-l", "2000"};
            for (const auto& extra : q.plocateExtra) args.push_back(extra);
            args.push_back(q.plocateNeedle);
            theirs = medianMs(runs, [&] { runCommand(args); });
        }
        std::printf("%-16s %8.2fms %8.2fms %8.2f", q.label, ours, scan, ours / scan);
        if (theirs > 0) {
            std::printf(" %8.2fms %8.2f", theirs, ours / theirs);
        } else {
            std::printf(" %10s %8s", "-", "-");
        }
        std::printf(" %8.1f%% %8.1f%%\n", 100.0 * double(timing.scannedCount) / double(paths.size()),
                    100.0 * double(timing.matchedCount) / double(paths.size()));
    }
    fs::remove(db);
    fs::remove(mdb);
    return 0;
}
