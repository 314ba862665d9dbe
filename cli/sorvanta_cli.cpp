// sorvanta-cli: the terminal client. It talks to the engine only through
// the C interface, like any other client.
//
//   sorvanta-cli index [DRIVE|--all] [--files-only]
//   sorvanta-cli search [--json] [-0] [--limit N] [--drive DRIVE|--all] QUERY...
//   sorvanta-cli drives [--json]
//   sorvanta-cli delete [--permanently] PATH
//   sorvanta-cli duplicates [--json] [--min-size BYTES] [--limit N]
//   sorvanta-cli interactive          (the default: index, then search line by line)
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "sorvanta/engine.h"

namespace {

struct Options {
    bool json = false;
    bool nulSeparated = false;
    bool allDrives = true;
    bool includeDirectories = true;
    bool permanently = false;
    std::string drive;
    uint32_t limit = 200;
    uint64_t minSize = 0;
    std::vector<std::string> words;
};

int fail(const char* what) {
    const char* reason = vesk_last_error();
    std::fprintf(stderr, "sorvanta-cli: %s%s%s\n", what, reason[0] ? ": " : "", reason);
    return 1;
}

// Pulls the value of every "key" out of a flat JSON document written by the
// engine (strings only; escapes undone), in order.
std::vector<std::string> stringValues(const std::string& doc, const std::string& key) {
    std::vector<std::string> out;
    const std::string marker = "\"" + key + "\":\"";
    for (size_t pos = doc.find(marker); pos != std::string::npos; pos = doc.find(marker, pos)) {
        pos += marker.size();
        std::string value;
        while (pos < doc.size() && doc[pos] != '"') {
            char c = doc[pos++];
            if (c == '\\' && pos < doc.size()) {
                const char e = doc[pos++];
                switch (e) {
                    case 'n': c = '\n'; break;
                    case 't': c = '\t'; break;
                    case 'r': c = '\r'; break;
                    case 'b': c = '\b'; break;
                    case 'f': c = '\f'; break;
                    case 'u':
                        c = static_cast<char>(std::strtol(doc.substr(pos, 4).c_str(), nullptr, 16));
                        pos += 4;
                        break;
                    default: c = e;
                }
            }
            value.push_back(c);
        }
        out.push_back(std::move(value));
    }
    return out;
}

std::vector<std::string> numberValues(const std::string& doc, const std::string& key) {
    std::vector<std::string> out;
    const std::string marker = "\"" + key + "\":";
    for (size_t pos = doc.find(marker); pos != std::string::npos; pos = doc.find(marker, pos)) {
        pos += marker.size();
        size_t end = pos;
        while (end < doc.size() && doc[end] != ',' && doc[end] != '}') ++end;
        out.push_back(doc.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

const char* driveArgument(const Options& o) { return o.drive.empty() ? nullptr : o.drive.c_str(); }

// Restores the cache of this configuration, or indexes and waits, with the
// progress on standard error.
bool ensureIndex(const Options& o, bool forceIndexing) {
    if (!forceIndexing && vesk_load_cached_index(driveArgument(o), o.includeDirectories, o.allDrives)) return true;
    if (!vesk_start_indexing(driveArgument(o), o.includeDirectories, o.allDrives)) return false;
    while (vesk_is_indexing()) {
        std::fprintf(stderr, "\rindexing... %lld entries", static_cast<long long>(vesk_indexed_file_count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::fprintf(stderr, "\rindexed %lld entries          \n", static_cast<long long>(vesk_indexed_file_count()));
    return vesk_is_index_ready();
}

void printPaths(const std::string& doc, const Options& o) {
    for (const auto& path : stringValues(doc, "path")) {
        std::fwrite(path.data(), 1, path.size(), stdout);
        std::fputc(o.nulSeparated ? '\0' : '\n', stdout);
    }
}

int search(const Options& o, const std::string& query) {
    char* doc = vesk_search_files_json(query.c_str(), nullptr, 0, UINT64_MAX, INT64_MIN, INT64_MAX, o.limit, false,
                                       0);
    if (doc == nullptr) return fail("search failed");
    const std::string text(doc);
    vesk_free_string(doc);
    if (text == "[]" && vesk_last_error()[0] != '\0') return fail("search failed");
    if (o.json) {
        std::printf("%s\n", text.c_str());
    } else {
        printPaths(text, o);
    }
    return 0;
}

int duplicates(const Options& o) {
    char* doc = vesk_find_duplicates_json(o.minSize, o.limit, 400);
    if (doc == nullptr) return fail("duplicate scan failed");
    const std::string text(doc);
    vesk_free_string(doc);
    if (o.json) {
        std::printf("%s\n", text.c_str());
        return 0;
    }
    // Groups one after the other: a header line, then the files indented.
    const auto ids = stringValues(text, "groupId");
    size_t cursor = 0;
    for (const auto& id : ids) {
        const size_t start = text.find("\"groupId\":\"" + id, cursor);
        const size_t end = text.find("]}", start);
        const std::string group = text.substr(start, end - start);
        const auto sizes = numberValues(group, "size");
        const auto counts = numberValues(group, "fileCount");
        std::printf("%s bytes x %s files\n", sizes.empty() ? "?" : sizes[0].c_str(),
                    counts.empty() ? "?" : counts[0].c_str());
        for (const auto& path : stringValues(group, "path")) std::printf("  %s\n", path.c_str());
        cursor = end;
    }
    return 0;
}

int interactive(Options o) {
    if (!ensureIndex(o, false)) return fail("indexing failed");
    std::fprintf(stderr, "%lld entries. Type a query (empty line or end of input to quit).\n",
                 static_cast<long long>(vesk_indexed_file_count()));
    o.limit = 20;
    std::string line;
    while (true) {
        std::fprintf(stderr, "query> ");
        if (!std::getline(std::cin, line) || line.empty()) break;
        search(o, line);
    }
    return 0;
}

void usage() {
    std::fprintf(stderr,
                 "usage: sorvanta-cli [interactive]\n"
                 "       sorvanta-cli index [DRIVE|--all] [--files-only]\n"
                 "       sorvanta-cli search [--json] [-0] [--limit N] [--drive DRIVE] QUERY...\n"
                 "       sorvanta-cli drives [--json]\n"
                 "       sorvanta-cli delete [--permanently] PATH\n"
                 "       sorvanta-cli duplicates [--json] [--min-size BYTES] [--limit N]\n");
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "interactive";
    Options o;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--json") {
            o.json = true;
        } else if (a == "-0") {
            o.nulSeparated = true;
        } else if (a == "--files-only") {
            o.includeDirectories = false;
        } else if (a == "--permanently") {
            o.permanently = true;
        } else if (a == "--all") {
            o.allDrives = true;
        } else if ((a == "--drive" || a == "--limit" || a == "--min-size") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (a == "--drive") {
                o.drive = value;
                o.allDrives = false;
            } else if (a == "--limit") {
                o.limit = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
            } else {
                o.minSize = std::strtoull(value.c_str(), nullptr, 10);
            }
        } else {
            o.words.push_back(a);
        }
    }
    auto joined = [&] {
        std::string q;
        for (const auto& w : o.words) q += (q.empty() ? "" : " ") + w;
        return q;
    };

    if (command == "interactive") return interactive(o);
    if (command == "index") {
        if (!o.words.empty()) {
            o.drive = o.words[0];
            o.allDrives = false;
        }
        return ensureIndex(o, true) ? 0 : fail("indexing failed");
    }
    if (command == "search") {
        if (!ensureIndex(o, false)) return fail("indexing failed");
        return search(o, joined());
    }
    if (command == "drives") {
        char* doc = vesk_list_drives_json();
        if (doc == nullptr) return fail("listing drives failed");
        const std::string text(doc);
        vesk_free_string(doc);
        if (o.json) {
            std::printf("%s\n", text.c_str());
        } else {
            const auto letters = stringValues(text, "letter"), paths = stringValues(text, "path"),
                       systems = stringValues(text, "filesystem"), types = stringValues(text, "driveType");
            for (size_t i = 0; i < letters.size(); ++i) {
                std::printf("%s  %-10s %-9s %s\n", letters[i].c_str(), types[i].c_str(), systems[i].c_str(),
                            paths[i].c_str());
            }
        }
        return 0;
    }
    if (command == "delete") {
        if (o.words.size() != 1) {
            usage();
            return 2;
        }
        return vesk_delete_path(o.words[0].c_str(), !o.permanently) ? 0 : fail("delete failed");
    }
    if (command == "duplicates") {
        if (!ensureIndex(o, false)) return fail("indexing failed");
        return duplicates(o);
    }
    usage();
    return 2;
}
