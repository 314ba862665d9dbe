/*
 * Keeps one process-wide error text and the origin that set it under one mutex, and formats system
 * codes into messages. Readers get copies, so no reference to the shared string outlives the lock.
 */
#include "engine/frame/last_error.h"

#include <cstdio>
#include <mutex>

#include "platform/system_error.h"

namespace sorvanta {

namespace {

std::mutex lastErrorMutex;
std::string lastError;
ErrorOrigin lastErrorOrigin = ErrorOrigin::Other;
thread_local std::string lastErrorCopy;

}  // namespace

void setLastError(std::string_view text, ErrorOrigin origin) {
    std::lock_guard lock(lastErrorMutex);
    lastError.assign(text);
    lastErrorOrigin = origin;
}

void clearLastError() { setLastError({}); }

void clearLastErrorFrom(ErrorOrigin origin) {
    std::lock_guard lock(lastErrorMutex);
    // A text set since by another origin stays in place.
    if (lastErrorOrigin == origin) lastError.clear();
}

std::string lastErrorText() {
    std::lock_guard lock(lastErrorMutex);
    return lastError;
}

const char* lastErrorForThisThread() {
    std::string copy = lastErrorText();
    // The pointer returned below holds until this thread's next call or its exit, whatever other
    // threads set meanwhile.
    lastErrorCopy = std::move(copy);
    return lastErrorCopy.c_str();
}

std::string describeSystemCode(long code) {
    char hex[32];
    // The mask keeps 32 bits where long has 64: -1 prints as 0xFFFFFFFF, not with sixteen digits.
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
