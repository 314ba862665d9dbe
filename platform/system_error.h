// The system's text for a numeric system error code (errno values on Linux).
//
// Threading: safe from any thread.
#pragma once

#include <string>

namespace sorvanta::platform {

// The system's description of `code` without trailing line breaks or blanks,
// or "" when the platform has no text for it.
std::string systemErrorText(long code);

// The calling thread's last system error code (errno).
long lastSystemError();

}  // namespace sorvanta::platform
