// Duplicate-finder speed on a generated tree, side by side with jdupes and
// fdupes on the same tree, warm page cache, same minimum size.
//
// The tree (a few thousand files, about 2 GB) holds what a real disk holds
// and what makes each step of a duplicate finder work: many small files
// below the minimum size, large files of unique sizes (a stat and nothing
// more), files of equal size but different content (the partial hash
// separates them), duplicate groups of several sizes and copy counts,
// near-duplicates that agree in size, head and tail and differ only in the
// middle (only whole-content reading separates them), and hard links, alone
// and beside real copies (one file under two names: never a duplicate).
//
// Sorvanta scans its in-memory index, as the product does: the first row
// times the scan of an index filled beforehand. The peers walk the tree
// themselves, so a second row also times Sorvanta's own walk of the tree (on
// one thread) and the install of its result before the scan.
// The groups found must agree with jdupes's, compared as sets of files (a
// file being its device and inode, whichever of its names a tool lists).
//
// On a machine of two hardware threads the scan runs on one (its worker
// count leaves the other to the system), like both peers, so all three are
// kept on the processor the benchmark starts on: the processors of a
// virtual machine can differ in speed from moment to moment, and a tool
// placed on the faster one would win by placement alone.
//
// Hashing byte at a time, FNV-1a costs about four cycles a byte (under
// 1 GB/s), some twenty times slower than reading the page cache: the reason
// fnv_hash.cpp takes the chain of multiplies apart.
//
// Usage: duplicates_bench [runs=5] [folder]   (folder: where the tree goes;
// default a new temporary folder, removed afterwards)
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/features/duplicates/duplicate_scan.h"
#include "engine/core/engine_state.h"
#include "engine/core/index_store.h"
#include "engine/core/path_names.h"
#include "engine/features/indexing/directory_walk.h"
#include "engine/core/file_category.h"
#include "platform/text_encoding.h"
#include "sorvanta/engine.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace sorvanta;

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kMiB = 1048576;
constexpr uint64_t kMinSize = kMiB;

// ---- the tree ---------------------------------------------------------------

class Generator {
public:
    explicit Generator(std::string root) : root_(std::move(root)) {}

    uint64_t next() {  // xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return state_ * 2685821657736338717ull;
    }
    uint64_t between(uint64_t low, uint64_t high) { return low + next() % (high - low + 1); }

    std::string bytes(uint64_t size) {
        std::string out(size, '\0');
        size_t i = 0;
        for (; i + 8 <= size; i += 8) {
            const uint64_t word = next();
            std::memcpy(out.data() + i, &word, 8);
        }
        for (; i < size; ++i) out[i] = static_cast<char>(next());
        return out;
    }

    // A new path spread over nested folders.
    std::string path(const char* kind) {
        ++count_;
        return root_ + "/d" + std::to_string(count_ % 37) + "/s" + std::to_string(count_ % 11) + "/" + kind +
               std::to_string(count_) + ".bin";
    }

    std::string write(const char* kind, const std::string& data) {
        const std::string p = path(kind);
        fs::create_directories(fs::path(p).parent_path());
        std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
        bytesWritten_ += data.size();
        return p;
    }

    std::string link(const std::string& target) {
        const std::string p = path("link");
        fs::create_hard_link(target, p);
        return p;
    }

    uint64_t bytesWritten() const { return bytesWritten_; }
    size_t files() const { return count_; }

private:
    std::string root_;
    uint64_t state_ = 0x2545F4914F6CDD1Dull;
    size_t count_ = 0;
    uint64_t bytesWritten_ = 0;
};

void generateTree(const std::string& root) {
    Generator g(root);
    // Below the minimum size, some of them copies of each other.
    for (int i = 0; i < 2400; ++i) {
        const std::string data = g.bytes(g.between(1024, 256 * 1024));
        g.write("small", data);
        if (i % 12 == 0) g.write("smallcopy", data);
    }
    for (int i = 0; i < 200; ++i) g.write("unique", g.bytes(g.between(kMiB, 6 * kMiB)));
    for (int i = 0; i < 40; ++i) {  // equal size, different content
        const uint64_t size = g.between(kMiB, 4 * kMiB);
        g.write("samesize", g.bytes(size));
        g.write("samesize", g.bytes(size));
    }
    struct Groups {
        int count, copies;
        uint64_t low, high;
    };
    for (const Groups& groups : {Groups{40, 2, kMiB, 4 * kMiB}, Groups{10, 5, kMiB, kMiB},
                                 Groups{4, 3, 16 * kMiB, 16 * kMiB}, Groups{2, 10, 2 * kMiB, 2 * kMiB}}) {
        for (int i = 0; i < groups.count; ++i) {
            const std::string data = g.bytes(g.between(groups.low, groups.high));
            for (int c = 0; c < groups.copies; ++c) g.write("dup", data);
        }
    }
    for (int i = 0; i < 30; ++i) {  // near-duplicates: one byte apart, in the middle
        std::string data = g.bytes(g.between(2 * kMiB, 6 * kMiB));
        g.write("near", data);
        data[data.size() / 2] ^= 1;
        g.write("near", data);
    }
    for (int i = 0; i < 10; ++i) g.link(g.write("linked", g.bytes(g.between(kMiB, 3 * kMiB))));
    for (int i = 0; i < 5; ++i) {  // a copy pair, one of them also hard-linked
        const std::string data = g.bytes(g.between(kMiB, 3 * kMiB));
        g.link(g.write("linkedcopy", data));
        g.write("linkedcopy", data);
    }
    std::printf("tree: %zu files, %.2f GB, in %s\n", g.files(), g.bytesWritten() / 1e9, root.c_str());
}

// Reads every file once so that every tool meets a warm page cache.
void warmCache(const std::string& root) {
    std::vector<char> buffer(1 << 20);
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        std::ifstream in(item.path(), std::ios::binary);
        while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        }
    }
}

void installTree(const std::string& root) {
    EntryTable table;
    uint64_t frn = 1;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        const std::u16string path = platform::utf8ToUtf16(item.path().string());
        const bool folder = item.is_directory();
        const std::u16string ext = folder ? std::u16string() : extensionOf(nameOf(path));
        table.append(frn++, 0, path, ext, folder, categoryOf(folder, ext));
    }
    IndexStore& store = indexStore();
    std::unique_lock lock(store.lock);
    installEntries(store, std::move(table));
    engineState().indexReady = true;
}

// ---- groups as sets of files ------------------------------------------------

using FileId = std::pair<uint64_t, uint64_t>;  // device, inode
using GroupSet = std::set<std::set<FileId>>;

FileId identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {0, 0};
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// jdupes and fdupes print each group's paths one per line, groups separated
// by an empty line.
GroupSet groupsFromListing(const std::string& listing) {
    GroupSet groups;
    std::set<FileId> current;
    std::istringstream in(listing);
    std::string line;
    auto close = [&] {
        if (!current.empty()) groups.insert(current);
        current.clear();
    };
    while (std::getline(in, line)) {
        if (line.empty()) {
            close();
        } else {
            current.insert(identity(line));
        }
    }
    close();
    return groups;
}

// The engine's JSON: every "path":"..." in order, groups opened by "groupId".
GroupSet groupsFromJson(const std::string& json) {
    GroupSet groups;
    std::set<FileId> current;
    size_t at = 0;
    while ((at = json.find('"', at)) != std::string::npos) {
        if (json.compare(at, 10, "\"groupId\":") == 0) {
            if (!current.empty()) groups.insert(current);
            current.clear();
            at += 10;
        } else if (json.compare(at, 8, "\"path\":\"") == 0) {
            const size_t start = at + 8;
            const size_t end = json.find('"', start);  // the tree's paths hold no quotes
            current.insert(identity(json.substr(start, end - start)));
            at = end + 1;
        } else {
            ++at;
        }
    }
    if (!current.empty()) groups.insert(current);
    return groups;
}

// ---- running ----------------------------------------------------------------

// Runs a command with its standard output captured; stderr discarded.
bool runCommand(std::vector<std::string> args, std::string& output) {
    char outName[] = "/tmp/sorvanta-dups-out-XXXXXX";
    const int outFd = mkstemp(outName);
    if (outFd < 0) return false;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outFd, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (rc == 0) waitpid(pid, &status, 0);
    close(outFd);
    std::ifstream in(outName, std::ios::binary);
    output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    unlink(outName);
    return rc == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double milliseconds(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::string root;
    bool removeAfter = false;
    if (argc > 2) {
        root = argv[2];
    } else {
        std::string pattern = (fs::temp_directory_path() / "sorvanta-dups-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return 1;
        root = pattern;
        removeAfter = true;
    }
    fs::create_directories(root);
    if (fs::is_empty(root)) {
        generateTree(root);
        sync();  // no write-back of the new tree while the tools are timed
    }
    installTree(root);
    warmCache(root);
    if (workerCount(SIZE_MAX, std::thread::hardware_concurrency()) == 1) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) std::printf("all tools on processor %d\n", sched_getcpu());
    }

    const std::string min = std::to_string(kMinSize);
    struct Tool {
        const char* name = "";
        std::function<bool(std::string&)> run;
        std::vector<double> times;
        GroupSet groups;
        bool ok = true;
    };
    std::vector<Tool> tools;
    auto add = [&](const char* name, std::function<bool(std::string&)> run) {
        Tool tool;
        tool.name = name;
        tool.run = std::move(run);
        tools.push_back(std::move(tool));
    };
    add("sorvanta", [&](std::string& out) {
        char* json = vesk_find_duplicates_json(kMinSize, 1000, 400);
        if (json == nullptr) return false;
        out = json;
        vesk_free_string(json);
        return true;
    });
    add("sorvanta, walk + scan", [&](std::string& out) {
        DriveScan scan;
        bool cancelled = false;
        std::string error;
        if (!walkFolder(platform::utf8ToUtf16(root), scan, true, 0, cancelled, error, 0, 1)) return false;
        {
            IndexStore& store = indexStore();
            std::unique_lock lock(store.lock);
            installEntries(store, std::move(scan.entries));
        }
        char* json = vesk_find_duplicates_json(kMinSize, 1000, 400);
        if (json == nullptr) return false;
        out = json;
        vesk_free_string(json);
        return true;
    });
    add("jdupes -r", [&](std::string& out) { return runCommand({"jdupes", "-r", "-q", "-X", "size+=:" + min, root}, out); });
    add("fdupes -r", [&](std::string& out) { return runCommand({"fdupes", "-r", "-q", "-G", min, root}, out); });
    // One untimed round first, then the timed rounds, tools taking turns so
    // that a disturbance on the machine falls on all of them alike.
    for (int round = -1; round < runs; ++round) {
        for (Tool& tool : tools) {
            std::string out;
            const auto start = Clock::now();
            const bool ok = tool.run(out);
            const double ms = milliseconds(start);
            if (!ok) tool.ok = false;
            if (round < 0) {
                tool.groups = std::string(tool.name).rfind("sorvanta", 0) == 0 ? groupsFromJson(out) : groupsFromListing(out);
            } else {
                tool.times.push_back(ms);
            }
        }
    }

    std::printf("minimum size %llu bytes, median of %d warm runs\n", static_cast<unsigned long long>(kMinSize), runs);
    const Tool& ours = tools[0];
    const Tool& walked = tools[1];
    const Tool& jdupesTool = tools[2];
    const Tool& fdupesTool = tools[3];
    std::printf("%-22s %10s %8s %14s\n", "tool", "time", "groups", "x jdupes time");
    const double jdupes = median(jdupesTool.times);
    for (const Tool& tool : tools) {
        if (!tool.ok) {
            std::printf("%-22s failed (not installed?)\n", tool.name);
            continue;
        }
        const double t = median(tool.times);
        std::printf("%-22s %8.1fms %8zu %14.2f\n", tool.name, t, tool.groups.size(), t / jdupes);
    }
    const bool agree = ours.groups == jdupesTool.groups && walked.groups == jdupesTool.groups;
    std::printf("groups agree with jdupes: %s; with fdupes: %s\n", agree ? "yes" : "NO",
                ours.groups == fdupesTool.groups ? "yes" : "no");
    std::printf("target: sorvanta <= 0.50 x jdupes: %s\n", agree && median(ours.times) <= 0.5 * jdupes ? "met" : "NOT met");
    if (removeAfter) fs::remove_all(root);
    return agree ? 0 : 1;
}
