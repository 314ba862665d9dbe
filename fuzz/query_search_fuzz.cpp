// Query text of any bytes, parsed and run against a small index: the search
// must answer with a JSON document (or "[]") and never crash.
#include <cstddef>
#include <cstdint>
#include <climits>
#include <mutex>
#include <string>

#include "engine/core/index_store.h"
#include "engine/core/path_names.h"
#include "engine/core/file_category.h"
#include "engine/features/search/query_parser.h"
#include "platform/text_encoding.h"
#include "sorvanta/engine.h"

using namespace sorvanta;

namespace {

void installSmallIndex() {
    const char* paths[] = {"/home/me/report.txt", "/home/me/Docs",     "/usr/lib/libc.so.6", "/tmp/a b (1).JPG",
                           "/tmp/\xc3\xa9t\xc3\xa9.mp3", "/x/.hidden",       "/x/y/z/archive.tar.gz", "/"};
    EntryTable table;
    uint64_t frn = 1;
    for (const char* p : paths) {
        const std::u16string path = platform::utf8ToUtf16(p);
        const bool isDirectory = path.find(u"Docs") != std::u16string::npos;
        const std::u16string ext = extensionOf(nameOf(path));
        table.append(frn++, 0, path, ext, isDirectory, categoryOf(isDirectory, ext));
    }
    std::unique_lock lock(indexStore().lock);
    installEntries(indexStore(), std::move(table));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (installSmallIndex(), true);
    (void)ready;
    // The first byte picks the limit and the filters; the rest is the query.
    const uint8_t control = size > 0 ? data[0] : 0;
    const std::string query(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);
    (void)parseQuery(platform::utf8ToUtf16(query));
    char* result = vesk_search_files_json(query.c_str(), (control & 1) ? "txt;.jpg" : nullptr, (control & 2) ? 1 : 0,
                                          UINT64_MAX, INT64_MIN, INT64_MAX, control >> 4, false,
                                          (control & 4) ? 0x40u : 0u);
    if (result == nullptr || result[0] != '[') __builtin_trap();
    vesk_free_string(result);
    return 0;
}
