// sorvanta-cli: the terminal client of the Sorvanta engine. It talks to the
// engine only through its C interface (sorvanta/engine.h), like the desktop
// window does.
//
// It restores the cached index of the chosen configuration when there is one
// and indexes otherwise (progress on standard error), then answers; the
// interactive mode also indexes again behind a restored index. Output is
// plain paths, one per line, by default (shown escaped on a terminal); -0
// separates them with NUL characters; --json prints the engine's own
// document. On failure it prints the engine's error text on standard error
// and exits with status 1 (2 for a wrong command line). Warnings that leave
// the answer usable (an index that could not be saved to the cache, files
// the duplicate scan could not read) go to standard error with status 0.
#include <sorvanta/engine.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "json_reader.h"

namespace {

using sorvanta_cli::JsonValue;

// The usage text; its numbers are the engine's own defaults and limits.
const char kUsageFormat[] =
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
    "output (plain paths, one per line, by default; on a terminal they show control\n"
    "characters as \\n, \\t, \\r or \\xHH and a backslash as \\\\, elsewhere they are exact):\n"
    "  --json                 the engine's JSON document instead of plain paths\n"
    "  -0                     separate paths with NUL characters instead of line breaks;\n"
    "                         an empty record ends each interactive answer and each group\n"
    "                         of duplicates\n"
    "\n"
    "search options:\n"
    "  --limit N              at most N hits (default %u, 20 per interactive answer; at most %u)\n"
    "  --ext LIST             only these extensions, e.g. \"pdf;docx\"\n"
    "  --type LIST            only these kinds: video,audio,compressed,document,executable,folder,image\n"
    "  --min-size N, --max-size N   size bounds in bytes (sizes are read from the disk)\n"
    "\n"
    "duplicates options:\n"
    "  --min-size N           smallest file size considered (default %u MiB; 0: no lower limit,\n"
    "                         empty files aside)\n"
    "  --max-groups N         stop after N groups (default 100; --limit N says the same)\n"
    "  --max-files N          list at most N files per group (default 50)\n";

std::string usage() {
    char text[sizeof kUsageFormat + 64];
    std::snprintf(text, sizeof text, kUsageFormat, static_cast<unsigned>(VESK_SEARCH_DEFAULT_LIMIT),
                  static_cast<unsigned>(VESK_SEARCH_MAX_LIMIT),
                  static_cast<unsigned>(VESK_DUPLICATES_DEFAULT_MIN_SIZE / 1048576));
    return text;
}

// The commands; words after one are its arguments.
const char* const kCommands[] = {"interactive", "search", "index", "drives", "delete", "duplicates", "help"};

struct Options {
    std::string command = "interactive";
    bool commandGiven = false;
    std::vector<std::string> arguments;
    std::string drive;
    bool allDrives = true;
    bool includeDirectories = true;
    bool json = false;
    bool nulSeparated = false;
    bool escapeForTerminal = false;  // plain paths to a terminal: control characters escaped
    bool permanent = false;
    uint32_t limit = 0;
    std::string extensions;
    uint32_t categoryMask = VESK_ALL_CATEGORIES;
    uint64_t minSize = 0;
    uint64_t maxSize = UINT64_MAX;
    bool sizeGiven = false;
    bool minSizeGiven = false;
    uint32_t maxGroups = 100;
    uint32_t maxFiles = 50;
};

// One line on standard error.
void tell(const std::string& message) { std::fprintf(stderr, "sorvanta-cli: %s\n", message.c_str()); }

int fail(const std::string& message) {
    tell(message.empty() ? "failed" : message);
    return 1;
}

// "<what>: <the engine's reason>", or just <what> when the engine gave none.
std::string failure(const char* what) {
    const char* reason = vesk_last_error();
    return reason != nullptr && *reason != '\0' ? std::string(what) + ": " + reason : std::string(what);
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "sorvanta-cli: %s\n\n%s", message.c_str(), usage().c_str());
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
    struct Kind {
        const char* name;
        uint32_t bit;
    };
    static const Kind kKinds[] = {
        {"video", VESK_CATEGORY_VIDEO_BIT},           {"audio", VESK_CATEGORY_AUDIO_BIT},
        {"compressed", VESK_CATEGORY_COMPRESSED_BIT}, {"document", VESK_CATEGORY_DOCUMENT_BIT},
        {"executable", VESK_CATEGORY_EXECUTABLE_BIT}, {"folder", VESK_CATEGORY_FOLDER_BIT},
        {"image", VESK_CATEGORY_IMAGE_BIT},
    };
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        const std::string name = list.substr(start, end - start);
        bool known = false;
        for (const Kind& kind : kKinds) {
            if (name == kind.name) {
                mask |= kind.bit;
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

// A drive as the engine takes it: a letter ("d", "D:", "d:\\") as it is;
// anything else is a path on the drive, made absolute and resolved (".."
// and symbolic links), since the engine reads a relative text as a letter.
std::string driveOf(const std::string& text) {
    const bool letter =
        text.size() <= 3 && !text.empty() && std::isalpha(static_cast<unsigned char>(text[0])) &&
        (text.size() == 1 || (text[1] == ':' && (text.size() == 2 || text[2] == '/' || text[2] == '\\')));
    if (letter || text.empty()) return text;
    std::error_code ec;
    std::filesystem::path path = std::filesystem::absolute(text, ec);
    if (ec) return text;
    const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, ec);
    return (ec ? path.lexically_normal() : resolved).string();
}

// Returns 0 when parsed, else the exit status (usage printed).
int parseOptions(int argc, char** argv, Options& o) {
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (i < args.size() && !args[i].empty() && args[i][0] != '-') o.command = args[i++], o.commandGiven = true;
    auto value = [&](const std::string& flag, std::string& out) {
        if (i + 1 >= args.size()) return false;
        out = args[++i];
        (void)flag;
        return true;
    };
    int64_t groupsFromLimit = -1;  // duplicates: --limit says --max-groups, the later one counts
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        std::string v;
        uint64_t n = 0;
        if (a == "--help" || a == "-h") {
            o.command = "help";
            return 0;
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
            o.drive = driveOf(o.drive);
            o.allDrives = false;
        } else if (a == "--limit" || a == "--max-groups" || a == "--max-files" || a == "--min-size" ||
                   a == "--max-size") {
            if (!value(a, v) || !parseNumber(v, n)) return usageError(a + " needs a number");
            if (a == "--limit") o.limit = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
            if (a == "--limit") groupsFromLimit = o.limit;
            if (a == "--max-groups") o.maxGroups = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
            if (a == "--max-groups") groupsFromLimit = -1;
            if (a == "--max-files") o.maxFiles = static_cast<uint32_t>(std::min<uint64_t>(n, UINT32_MAX));
            if (a == "--min-size") o.minSize = n, o.sizeGiven = true, o.minSizeGiven = true;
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
        } else if (!o.commandGiven && std::find(std::begin(kCommands), std::end(kCommands), a) != std::end(kCommands)) {
            o.command = a;  // the command after options
            o.commandGiven = true;
        } else {
            o.arguments.push_back(a);
        }
    }
    if (o.command == "duplicates" && groupsFromLimit >= 0) o.maxGroups = static_cast<uint32_t>(groupsFromLimit);
    // Words a command does not take are refused rather than dropped.
    const size_t wordsTaken = o.command == "search" || o.command == "delete" ? SIZE_MAX : o.command == "index" ? 1 : 0;
    if (o.arguments.size() > wordsTaken) return usageError("unexpected argument '" + o.arguments[wordsTaken] + "'");
    return 0;
}

const char* driveArgument(const Options& o) { return o.drive.empty() ? nullptr : o.drive.c_str(); }

// Length of the well-formed UTF-8 sequence at the start of `text` that is not
// a C1 control (U+0080..U+009F), or 0 when its bytes are to be escaped.
size_t printableSequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    uint32_t cp = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;  // overlong, surrogate
    if (cp <= 0x9F) return 0;                                                                // C1 control
    return length;
}

// `text` as a terminal may show it: control characters (below 0x20, 0x7F and
// the C1 range) and bytes that are not UTF-8 become backslash escapes, "\n",
// "\t" and "\r" for the common three and "\xHH" per byte otherwise, and a
// backslash becomes "\\" (as C and bash's $'...' write them, so the bytes
// can be told back), so that no name can move the cursor, recolour or
// retitle the terminal and every path stays on one line. Everything else
// (blanks, quotes, letters of any script) is shown as it is.
std::string escapedForTerminal(std::string_view text) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (c >= 0x80) {
            if (const size_t length = printableSequence(text.substr(i)); length != 0) {
                out.append(text.substr(i, length));
                i += length;
                continue;
            }
        }
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\x";
                out.push_back(kHex[c >> 4]);
                out.push_back(kHex[c & 0x0F]);
        }
        ++i;
    }
    return out;
}

// A name or path from the engine as this output shows it.
std::string shown(const std::string& text, const Options& o) {
    return o.escapeForTerminal ? escapedForTerminal(text) : text;
}

// The folder the engine keeps its index cache in, found by the engine's
// first rule: $XDG_CACHE_HOME when absolute, else $HOME/.cache, then
// "Sorvanta/Cache". "" when neither variable gives it: the engine then asks
// the account database or falls back to other folders, which this client
// does not follow (it then makes no claim about the cache).
std::string cacheFolder() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    if (cache != nullptr && cache[0] == '/') return std::string(cache) + "/Sorvanta/Cache";
    const char* home = std::getenv("HOME");
    if (home == nullptr || home[0] != '/') return {};
    std::string folder = home;
    if (folder.back() != '/') folder.push_back('/');
    return folder + ".cache/Sorvanta/Cache";
}

// The cache files of one configuration, each with what tells one written
// version from another. The engine writes a cache file whole under a new
// name and renames it over the old one, so a save always shows as a file
// that was not there or has another inode or modification time. For a
// single drive the file of every letter counts: which letter the engine
// gives a drive named by a path is its own business.
struct CacheFileVersion {
    dev_t device;
    ino_t inode;
    struct timespec modified;
    bool operator==(const CacheFileVersion& other) const {
        return device == other.device && inode == other.inode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};
using CacheFiles = std::map<std::string, CacheFileVersion>;

CacheFiles cacheFilesOf(const std::string& folder, const Options& o) {
    CacheFiles files;
    if (folder.empty()) return files;
    const std::string ending = std::string(o.includeDirectories ? "-with-dirs" : "-files-only") + ".bin";
    std::vector<std::string> names;
    if (o.allDrives) {
        names.push_back("index-all-drives" + ending);
    } else {
        for (char letter = 'A'; letter <= 'Z'; ++letter) names.push_back(std::string("index-") + letter + ending);
    }
    for (const std::string& name : names) {
        struct stat st{};
        if (::stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files[name] = CacheFileVersion{st.st_dev, st.st_ino, st.st_mtim};
        }
    }
    return files;
}

// True when a cache file of the configuration appeared or changed.
bool cacheWritten(const CacheFiles& before, const CacheFiles& after) {
    for (const auto& [name, version] : after) {
        const auto old = before.find(name);
        if (old == before.end() || !(old->second == version)) return true;
    }
    return false;
}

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

// Indexes now and waits; true when the run succeeded. A run whose index the
// engine could not save to the cache still succeeds (the index is in
// memory), with a warning: the engine leaves that unsaid, so the cache
// folder is looked at before and after the run. With `cachedWillDo`, an index
// the engine restored from the cache before the run is enough: the run then
// goes on in the background and its result replaces the restored index.
bool indexNow(const Options& o, std::string& error, bool cachedWillDo = false) {
    if (!cachedWillDo) std::fputs("Indexing...\n", stderr);
    const std::string folder = cacheFolder();
    const CacheFiles before = cacheFilesOf(folder, o);
    if (!vesk_start_indexing(driveArgument(o), o.includeDirectories, o.allDrives)) {
        error = failure("indexing failed");
        return false;
    }
    if (cachedWillDo) {
        if (vesk_is_index_ready()) return true;
        std::fputs("Indexing...\n", stderr);
    }
    waitForIndexing();
    const std::string text = vesk_last_error();
    if (!vesk_is_index_ready() || !text.empty()) {
        error = failure("indexing failed");
        return false;
    }
    if (!folder.empty() && !cacheWritten(before, cacheFilesOf(folder, o))) {
        tell("the index could not be saved to the cache in " + escapedForTerminal(folder) +
             "; the next run indexes again");
    }
    return true;
}

// The cached index of the configuration, or a fresh one when none fits.
bool ensureIndex(const Options& o, std::string& error) {
    if (vesk_load_cached_index(driveArgument(o), o.includeDirectories, o.allDrives)) return true;
    return indexNow(o, error);
}

void printPath(const std::string& path, const Options& o) {
    const std::string text = shown(path, o);
    std::fwrite(text.data(), 1, text.size(), stdout);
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
        o.drive = driveOf(o.arguments[0]);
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
        std::printf("%s  %-10s %-10s %s\n", shown(d.str("letter"), o).c_str(), d.str("driveType").c_str(),
                    shown(d.str("filesystem"), o).c_str(), shown(d.str("path"), o).c_str());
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
    // The engine's 0 stands for its 1 MiB default; asked for here, it means
    // no lower limit, and 1 is the smallest size a file with content has.
    const uint64_t minSize = o.minSizeGiven && o.minSize == 0 ? 1 : o.minSize;
    EngineText result(vesk_find_duplicates_json(minSize, o.maxGroups, o.maxFiles));
    if (result.text == nullptr) return fail(failure("duplicate scan failed"));
    // The index was just made ready with no error recorded, so a text now is
    // the scan's own note on files it could not read (the groups are still
    // right, they may only miss those files).
    if (const std::string note = vesk_last_error(); !note.empty()) tell(note);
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
                std::printf("  %s\n", shown(f.str("path"), o).c_str());
            }
        }
        if (o.nulSeparated) std::fputc('\0', stdout);  // an empty record ends the group
        first = false;
    }
    return 0;
}

int commandInteractive(const Options& o) {
    // A session lasts: the cached index answers at once while a run brings
    // it up to date behind the prompt (a cache is as old as its file), and
    // a drive read from its volume is then followed live.
    std::string error;
    if (!indexNow(o, error, true)) return fail(error);
    bool refreshing = vesk_is_indexing();
    std::string searchError;  // the error text the last search left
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
        if (refreshing && !vesk_is_indexing()) {
            // Said once, when the run has ended with a text of its own (a run
            // that succeeds clears it): the answers stay those of the
            // restored index.
            refreshing = false;
            if (const std::string reason = vesk_last_error(); !reason.empty() && reason != searchError) {
                tell("the cached index could not be brought up to date: " + reason);
            }
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        // Every answer, a failed one too (its error is on standard error),
        // ends with an empty record, so a reader knows where it ends.
        searchAndPrint(line, o, limit);
        searchError = vesk_last_error();
        std::fputc(o.nulSeparated && !o.json ? '\0' : '\n', stdout);
        std::fflush(stdout);
    }
    if (terminal) std::fputc('\n', stderr);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (const int status = parseOptions(argc, argv, o); status != 0) return status;
    o.escapeForTerminal = !o.json && !o.nulSeparated && isatty(STDOUT_FILENO) != 0;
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
        std::fputs(usage().c_str(), stdout);
    } else {
        return usageError("unknown command '" + o.command + "'");
    }
    // What could not be written (a full disk, a closed reader) is a failure,
    // not a shorter answer.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        return fail(std::string("writing the output failed: ") + std::strerror(errno));
    }
    return status;
}
