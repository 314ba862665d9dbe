#include "platform/system_error.h"

#include <cerrno>
#include <climits>
#include <cstring>

namespace sorvanta::platform {

std::string systemErrorText(long code) {
    if (code <= 0 || code > INT_MAX) return {};
    // strerrordesc_np is thread-safe and, unlike strerror, answers null for a
    // number the system has no text for.
    const char* text = strerrordesc_np(static_cast<int>(code));
    if (text == nullptr) return {};
    std::string out(text);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

long lastSystemError() { return errno; }

}  // namespace sorvanta::platform
