// Exports whose work is not part of this build yet. Each fails cleanly with
// a last-error text naming itself, so that clients can be written and tested
// against the whole interface now.
#include <string>

#include "engine/frame/export_guard.h"
#include "engine/frame/last_error.h"
#include "engine/frame/returned_text.h"
#include "sorvanta/engine.h"

using namespace sorvanta;

namespace {

void notAvailable(const char* name) { setLastError(std::string(name) + " is not available in this build."); }

}  // namespace

extern "C" {

bool vesk_start_indexing(const char*, bool, bool) {
    return guarded(false, [] {
        notAvailable("vesk_start_indexing");
        return false;
    });
}

bool vesk_load_cached_index(const char*, bool, bool) {
    return guarded(false, [] {
        notAvailable("vesk_load_cached_index");
        return false;
    });
}

char* vesk_list_drives_json(void) {
    return guarded<char*>(nullptr, [] {
        notAvailable("vesk_list_drives_json");
        return static_cast<char*>(nullptr);
    });
}

char* vesk_find_duplicates_json(uint64_t, uint32_t, uint32_t) {
    return guarded<char*>(nullptr, [] {
        notAvailable("vesk_find_duplicates_json");
        return static_cast<char*>(nullptr);
    });
}

bool vesk_cancel_duplicate_scan(void) { return false; }

char* vesk_duplicate_scan_status_json(void) {
    return guarded<char*>(nullptr, [] {
        notAvailable("vesk_duplicate_scan_status_json");
        return static_cast<char*>(nullptr);
    });
}

bool vesk_delete_path(const char*, bool) {
    return guarded(false, [] {
        notAvailable("vesk_delete_path");
        return false;
    });
}

char* scan_mft(const char*) {
    return guarded<char*>(nullptr, [] {
        notAvailable("scan_mft");
        return static_cast<char*>(nullptr);
    });
}

}  // extern "C"
