// sorvanta-cli: the terminal client of the Sorvanta engine. It talks to the
// engine only through its C interface (sorvanta/engine.h), like the desktop
// window does.
//
// It restores the cached index of the chosen configuration when there is one
// and indexes otherwise (progress on standard error), then answers. Output is
// plain paths, one per line, by default; -0 separates them with NUL
// characters; --json prints the engine's own document. On failure it prints
// the engine's error text on standard error and exits with status 1 (2 for a
// wrong command line).
#include <sorvanta/engine.h>
#include <unistd.h>

#include <chrono>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "json_reader.h"

namespace {

using sorvanta_cli::JsonValue;

const char kUsage[] =
    "usage: sorvanta-cli [command] [options]\n"
    "\n"
    "commands:\n"
    "  interactive            read queries line by line, print the best hits (the default)\n"
    "  search QUERY...        print the hits of one query\n"
    "  index [DRIVE]          index again now (the cache is used otherwise)\n"
    "  drives                 list the drives (mounted file systems) with their letters\n"
    "  delete PATH...         move items to the trash (--permanent: remove them for good)\n"
    "  duplicates             list groups of indexed files with identical content\n"
    "\n"
    "which index (default: every fixed drive, folders included, as the desktop uses):\n"
    "  --drive D              one drive: a letter (C is /) or a path on it\n"
    "  --all                  every fixed drive (the default)\n"
    "  --files-only           files only, no folders\n"
    "\n"
    "output:\n"
    "  --json                 the engine's JSON document instead of plain paths\n"
    "  -0                     separate paths with NUL characters instead of line breaks\n"
    "\n"
    "search options:\n"
    "  --limit N              at most N hits (default 200, at most 5000)\n"
    "  --ext LIST             only these extensions, e.g. \"pdf;docx\"\n"
    "  --type LIST            only these kinds: video,audio,compressed,document,executable,folder,image\n"
    "  --min-size N, --max-size N   size bounds in bytes (sizes are read from the disk)\n"
    "\n"
    "duplicates options:\n"
    "  --min-size N           smallest file size considered (default 1 MiB)\n"
    "  --max-groups N         stop after N groups (default 100; --limit N says the same)\n"
    "  --max-files N          list at most N files per group (default 50)\n";

struct Options {
    std::string command = "interactive";
    std::vector<std::string> arguments;
    std::string drive;
    bool allDrives = true;
    bool includeDirectories = true;
    bool json = false;
    bool nulSeparated = false;
    bool permanent = false;
    uint32_t limit = 0;
    std::string extensions;
    uint32_t categoryMask = 0;
    uint64_t minSize = 0;
    uint64_t maxSize = UINT64_MAX;
    bool sizeGiven = false;
    uint32_t maxGroups = 100;
    uint32_t maxFiles = 50;
};

int fail(const std::string& message) {
    std::fprintf(stderr, "sorvanta-cli: %s\n", message.empty() ? "failed" : message.c_str());
    return 1;
}

// "<what>: <the engine's reason>", or just <what> when the engine gave none.
std::string failure(const char* what) {
    const char* reason = vesk_last_error();
    return reason != nullptr && *reason != '\0' ? std::string(what) + ": " + reason : std::string(what);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "sorvanta-cli: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// A returned text, released when it goes out of scope.
struct EngineText {
    char* text;
    explicit EngineText(char* t) : text(t) {}
    ~EngineText() { vesk_free_string(text); }
    EngineText(const EngineText&) = delete;
    EngineText& operator=(const EngineText&) = delete;
};

bool parseNumber(const std::string& text, uint64_t& out) {
    if (text.empty() || text[0] == '-') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    out = value;
    return true;
}

bool parseCategories(const std::string& list, uint32_t& mask, std::string& bad) {
    static const char* const kNames[] = {"video", "audio", "compressed", "document", "executable", "folder", "image"};
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(start, end - start);
        bool known = false;
        for (uint32_t bit = 0; bit < 7; ++bit) {
            if (name == kNames[bit]) {
                mask |= 1u << bit;
                known = true;
            }
        }
        if (!known) {
            bad = name;
            return false;
        }
        start = end + 1;
    }
    return true;
}

// Returns 0 when parsed, else the exit status (usage printed).
int parseOptions(int argc, char** argv, Options& o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (i < args.size() && !args[i].empty() && args[i][0] != '-') o.command = args[i++];
    auto value = [&](const std::string& flag, std::string& out) {
        if (i + 1 >= args.size()) return false;
        out = args[++i];
        (void)flag;
        return true;
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        uint64_t n = 0;
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        } else if (a == "--json") {
            o.json = true;
        } else if (a == "-0" || a == "--null") {
            o.nulSeparated = true;
        } else if (a == "--files-only") {
            o.includeDirectories = false;
        } else if (a == "--permanent" || a == "--permanently") {
            o.permanent = true;
        } else if (a == "--all") {
            o.allDrives = true;
            o.drive.clear();
        } else if (a == "--drive") {
            if (!value(a, o.drive)) return usageError("--drive needs a letter or a path");
            o.allDrives = false;
        } else if (a == "--limit" || a == "--max-groups" || a == "--max-files" || a == "--min-size" ||
                   a == "--max-size") {
            if (!value(a, v) || !parseNumber(v, n)) return usageError(a + " needs a number");
            if (a == "--limit") o.limit = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
            if (a == "--limit" && o.command == "duplicates") o.maxGroups = o.limit;
            if (a == "--max-groups") o.maxGroups = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
            if (a == "--max-files") o.maxFiles = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
            if (a == "--min-size") o.minSize = n, o.sizeGiven = true;
            if (a == "--max-size") o.maxSize = n, o.sizeGiven = true;
        } else if (a == "--ext") {
            if (!value(a, o.extensions)) return usageError("--ext needs a list");
        } else if (a == "--type") {
            std::string bad;
            if (!value(a, v) || !parseCategories(v, o.categoryMask, bad)) return usageError("unknown type '" + bad + "'");
        } else if (a == "--") {
            for (++i; i < args.size(); ++i) o.arguments.push_back(args[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return usageError("unknown option " + a);
        } else {
            o.arguments.push_back(a);
        }
    }
    return 0;
}

const char* driveArgument(const Options& o) { return o.drive.empty() ? nullptr : o.drive.c_str(); }

// Waits for the running indexing run, showing its progress on standard error.
void waitForIndexing() {
    const bool terminal = isatty(STDERR_FILENO) != 0;
    const auto start = std::chrono::steady_clock::now();
    auto lastLine = start;
    while (vesk_is_indexing()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const auto now = std::chrono::steady_clock::now();
        const long long count = static_cast<long long>(vesk_indexed_file_count());
        if (terminal) {
            std::fprintf(stderr, "\rIndexing... %lld entries", count);
        } else if (now - lastLine >= std::chrono::seconds(2)) {
            std::fprintf(stderr, "Indexing... %lld entries\n", count);
            lastLine = now;
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (terminal) std::fputs("\r\033[K", stderr);
    if (vesk_is_index_ready()) {
        std::fprintf(stderr, "Indexed %lld entries in %.1f s.\n", static_cast<long long>(vesk_indexed_file_count()),
                     seconds);
    }
}

// Indexes now and waits; true when the run succeeded.
bool indexNow(const Options& o, std::string& error) {
    std::fputs("Indexing...\n", stderr);
    if (!vesk_start_indexing(driveArgument(o), o.includeDirectories, o.allDrives)) {
        error = failure("indexing failed");
        return false;
    }
    waitForIndexing();
    const std::string text = vesk_last_error();
    if (!vesk_is_index_ready() || !text.empty()) {
        error = failure("indexing failed");
        return false;
    }
    return true;
}

// The cached index of the configuration, or a fresh one when none fits.
bool ensureIndex(const Options& o, std::string& error) {
    if (vesk_load_cached_index(driveArgument(o), o.includeDirectories, o.allDrives)) return true;
    return indexNow(o, error);
}

void printPath(const std::string& path, const Options& o) {
    std::fwrite(path.data(), 1, path.size(), stdout);
    std::fputc(o.nulSeparated ? '\0' : '\n', stdout);
}

// Runs one search; prints it. 0, or the exit status of a failure.
int searchAndPrint(const std::string& query, const Options& o, uint32_t limit) {
    const uint64_t minSize = o.sizeGiven ? o.minSize : 0;
    const uint64_t maxSize = o.sizeGiven ? o.maxSize : UINT64_MAX;
    EngineText result(vesk_search_files_json(query.c_str(), o.extensions.empty() ? nullptr : o.extensions.c_str(),
                                             minSize, maxSize, INT64_MIN, INT64_MAX, limit, o.sizeGiven,
                                             o.categoryMask));
    if (result.text == nullptr) return fail(failure("search failed"));
    const std::string error = vesk_last_error();
    if (!error.empty() && std::strcmp(result.text, "[]") == 0) return fail(failure("search failed"));
    if (o.json) {
        std::fputs(result.text, stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    JsonValue hits;
    std::string parseError;
    if (!sorvanta_cli::parseJson(result.text, hits, parseError)) return fail("unreadable search result: " + parseError);
    for (const JsonValue& hit : hits.items) printPath(hit.str("path"), o);
    return 0;
}

int commandSearch(const Options& o) {
    if (o.arguments.empty()) return usageError("search needs a query");
    std::string query;
    for (const auto& word : o.arguments) {
        if (!query.empty()) query.push_back(' ');
        query += word;
    }
    std::string error;
    if (!ensureIndex(o, error)) return fail(error);
    return searchAndPrint(query, o, o.limit);
}

int commandIndex(Options o) {
    if (!o.arguments.empty()) {  // index DRIVE
        o.drive = o.arguments[0];
        o.allDrives = false;
    }
    std::string error;
    if (!indexNow(o, error)) return fail(error);
    return 0;
}

int commandDrives(const Options& o) {
    EngineText result(vesk_list_drives_json());
    if (result.text == nullptr) return fail(failure("listing drives failed"));
    if (o.json) {
        std::fputs(result.text, stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    JsonValue drives;
    std::string parseError;
    if (!sorvanta_cli::parseJson(result.text, drives, parseError)) return fail("unreadable drive list: " + parseError);
    for (const JsonValue& d : drives.items) {
        std::printf("%s  %-10s %-10s %s\n", d.str("letter").c_str(), d.str("driveType").c_str(),
                    d.str("filesystem").c_str(), d.str("path").c_str());
    }
    return 0;
}

int commandDelete(const Options& o) {
    if (o.arguments.empty()) return usageError("delete needs a path");
    int status = 0;
    for (const std::string& argument : o.arguments) {
        // The engine names items by absolute path; symbolic links on the way
        // are left for the system to resolve, so nothing is normalised here.
        std::string path = argument;
        if (!path.empty() && path[0] != '/') {
            std::error_code ec;
            path = (std::filesystem::current_path(ec) / argument).string();
        }
        if (!vesk_delete_path(path.c_str(), !o.permanent)) {
            fail(failure("delete failed"));
            status = 1;
        }
    }
    return status;
}

int commandDuplicates(const Options& o) {
    std::string error;
    if (!ensureIndex(o, error)) return fail(error);
    EngineText result(vesk_find_duplicates_json(o.minSize, o.maxGroups, o.maxFiles));
    if (result.text == nullptr) return fail(failure("duplicate scan failed"));
    const std::string text = vesk_last_error();
    if (!text.empty() && std::strcmp(result.text, "[]") == 0) return fail(failure("duplicate scan failed"));
    if (o.json) {
        std::fputs(result.text, stdout);
        std::fputc('\n', stdout);
        return 0;
    }
    JsonValue groups;
    std::string parseError;
    if (!sorvanta_cli::parseJson(result.text, groups, parseError)) return fail("unreadable duplicate groups: " + parseError);
    bool first = true;
    for (const JsonValue& g : groups.items) {
        if (!o.nulSeparated) {
            if (!first) std::fputc('\n', stdout);
            std::printf("%s files of %s bytes each (%s bytes in all)\n", g.num("fileCount").c_str(),
                        g.num("size").c_str(), g.num("totalBytes").c_str());
        }
        for (const JsonValue& f : g["files"].items) {
            if (o.nulSeparated) {
                printPath(f.str("path"), o);
            } else {
                std::printf("  %s\n", f.str("path").c_str());
            }
        }
        first = false;
    }
    return 0;
}

int commandInteractive(const Options& o) {
    std::string error;
    if (!ensureIndex(o, error)) return fail(error);
    const bool terminal = isatty(STDIN_FILENO) != 0;
    const uint32_t limit = o.limit != 0 ? o.limit : 20;
    if (terminal) {
        std::fprintf(stderr, "%lld entries. Type a query and press Enter; Ctrl-D ends.\n",
                     static_cast<long long>(vesk_indexed_file_count()));
    }
    std::string line;
    for (;;) {
        if (terminal) std::fputs("> ", stderr);
        if (!std::getline(std::cin, line)) break;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        if (searchAndPrint(line, o, limit) != 0) continue;  // the error is shown; the next query may work
        if (!o.nulSeparated) std::fputc('\n', stdout);
        std::fflush(stdout);
    }
    if (terminal) std::fputc('\n', stderr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = parseOptions(argc, argv, o); status != 0) return status;
    int status = 0;
    if (o.command == "interactive") {
        status = commandInteractive(o);
    } else if (o.command == "search") {
        status = commandSearch(o);
    } else if (o.command == "index") {
        status = commandIndex(o);
    } else if (o.command == "drives") {
        status = commandDrives(o);
    } else if (o.command == "delete") {
        status = commandDelete(o);
    } else if (o.command == "duplicates") {
        status = commandDuplicates(o);
    } else if (o.command == "help") {
        std::fputs(kUsage, stdout);
    } else {
        return usageError("unknown command '" + o.command + "'");
    }
    std::fflush(stdout);
    return status;
}
