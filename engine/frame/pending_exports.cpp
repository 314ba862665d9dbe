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

char* scan_mft(const char*) {
    return guarded<char*>(nullptr, [] {
        notAvailable("scan_mft");
        return static_cast<char*>(nullptr);
    });
}

}  // extern "C"
