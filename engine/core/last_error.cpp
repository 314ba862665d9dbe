/*
 * Keeps one process-wide error text together with the origin that recorded it, both touched only
 * under the slot's mutex, and turns system codes into message text. Readers get copies, so no
 * reference into the shared slot outlives the lock.
 */
#include "engine/core/last_error.h"

#include <cstdio>
#include <mutex>

#include "platform/system_error.h"

namespace sorvanta {

namespace {

// Never destroyed: detached engine threads may still set it while the
// process exits.
struct LastError {
    std::mutex mutex;
    std::string text;
    ErrorOrigin origin = ErrorOrigin::Other;
};
LastError& slot() {
    static LastError& error = *new LastError;
    return error;
}

thread_local std::string lastErrorCopy;

}  // namespace

void setLastError(std::string_view text, ErrorOrigin origin) {
    std::lock_guard lock(slot().mutex);
    slot().text.assign(text);
    slot().origin = origin;
}

void clearLastError() { setLastError({}); }

// The test and the clearing share one lock, so a text of another origin set in between cannot be
// wiped.
void clearLastErrorFrom(ErrorOrigin origin) {
    std::lock_guard lock(slot().mutex);
    if (slot().origin == origin) slot().text.clear();
}

std::string lastErrorText() {
    std::lock_guard lock(slot().mutex);
    return slot().text;
}

const char* lastErrorForThisThread() {
    std::string copy = lastErrorText();
    lastErrorCopy = std::move(copy);
    return lastErrorCopy.c_str();
}

std::string describeSystemCode(long code) {
    char hex[32];
    // Where long has 64 bits a negative code would print sixteen digits; the mask keeps eight, so
    // -1 gives 0xFFFFFFFF.
    std::snprintf(hex, sizeof hex, "0x%08lX", static_cast<unsigned long>(code) & 0xFFFFFFFFul);
    std::string out(hex);
    const std::string text = platform::systemErrorText(code);
    if (!text.empty()) {
        out += ' ';
        out += text;
    }
    return out;
}

std::string formatSystemError(std::string_view message, long code) {
    std::string out(message);
    out += " (";
    out += describeSystemCode(code);
    out += ')';
    return out;
}

}  // namespace sorvanta
