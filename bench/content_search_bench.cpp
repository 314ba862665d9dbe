// Content search speed on one large file whose text does not hold the needle
// (so every byte is read, decoded and searched), side by side with the limit
// (only reading the same file in the same 256 KiB chunks)
// and with GNU grep (fixed string, ignoring case) on the same file. The file
// stays in the page cache, so the figures compare the work per byte, not the
// disk.
//
// Usage: content_search_bench [megabytes=64] [runs=7]
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/text_conversion.h"
#include "engine/features/search/content_search.h"
#include "engine/core/search_generation.h"
#include "platform/file_reader.h"

extern char** environ;

namespace fs = std::filesystem;
using namespace sorvanta;

namespace {

using Clock = std::chrono::steady_clock;

double medianSeconds(int runs, const std::function<void()>& body) {
    body();  // warm-up, untimed
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        body();
        times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Prose-like ASCII lines with some Latin-1 letters, as UTF-8 or UTF-16LE.
std::string makeText(size_t bytes, bool utf16) {
    static const char* const words[] = {"the", "Quick", "brown", "fox", "jumps", "over", "lazy", "dog", "caf\xC3\xA9",
                                        "Notes", "report", "2024", "value", "needless", "x", "Lorem", "ipsum"};
    std::string text;
    text.reserve(bytes + 64);
    unsigned seed = 12345;
    size_t column = 0;
    while (text.size() < bytes) {
        seed = seed * 1103515245u + 12345u;
        const char* word = words[(seed >> 16) % (sizeof words / sizeof words[0])];
        text += word;
        column += 1 + std::char_traits<char>::length(word);
        text += column > 72 ? '\n' : ' ';
        if (column > 72) column = 0;
    }
    if (!utf16) return text;
    const std::u16string wide = toWide(text);
    std::string out;
    out.reserve(wide.size() * 2);
    for (const char16_t unit : wide) {
        out.push_back(static_cast<char>(unit & 0xFF));
        out.push_back(static_cast<char>(unit >> 8));
    }
    return out;
}

void readAll(const std::string& path) {
    static std::vector<unsigned char> buffer(262144);
    platform::ReadableFile file;
    if (!file.open(toWide(path))) std::abort();
    while (file.read(buffer.data(), buffer.size()) > 0) {
    }
}

void runGrep(const std::string& path, const char* needle) {
    const char* argv[] = {"grep", "-F", "-i", "-q", "-a", needle, path.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "grep", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0) std::abort();
    int status = 0;
    waitpid(pid, &status, 0);
}

}  // namespace

int main(int argc, char** argv) {
    const size_t megabytes = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 64;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
    const fs::path dir = fs::temp_directory_path() / "sorvanta-content-bench";
    fs::create_directories(dir);
    const std::string utf8Path = (dir / "text-utf8.txt").string();
    const std::string utf16Path = (dir / "text-utf16.txt").string();
    std::ofstream(utf8Path, std::ios::binary) << makeText(megabytes << 20, false);
    std::ofstream(utf16Path, std::ios::binary) << makeText(megabytes << 19, true);
    const std::u16string needle = u"zebra crossing";
    const char* needleText = "Zebra Crossing";

    std::printf("content search, %zu MiB UTF-8 / %zu MiB UTF-16 file, needle absent, median of %d runs\n",
                megabytes, megabytes, runs);
    std::printf("%-22s %10s %12s %14s\n", "case", "ms", "x read limit", "x grep -Fi");
    const auto report = [&](const char* name, const std::string& path, ContentEncoding encoding) {
        const double limit = medianSeconds(runs, [&] { readAll(path); });
        const double grep = medianSeconds(runs, [&] { runGrep(path, needleText); });
        const double ours = medianSeconds(runs, [&] {
            if (contentMatches(toWide(path), needle, encoding, searchGeneration().load())) std::abort();
        });
        std::printf("%-22s %10.1f %12.2f %14.2f\n", name, ours * 1e3, ours / limit, ours / grep);
    };
    report("utf8content:", utf8Path, ContentEncoding::Utf8);
    report("ansicontent:", utf8Path, ContentEncoding::Ansi);
    report("content: (utf8+ansi)", utf8Path, ContentEncoding::Auto);
    report("utf16content:", utf16Path, ContentEncoding::Utf16);
    report("content: (utf16 le)", utf16Path, ContentEncoding::Auto);
    fs::remove_all(dir);
    return 0;
}
