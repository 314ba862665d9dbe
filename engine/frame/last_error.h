// The engine's last-error text and the formatting of system error codes.
//
// Threading: setLastError and the readers take one mutex, held only while the
// text is copied; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta {

// Replaces the last-error text (UTF-8). The empty text clears it.
void setLastError(std::string_view text);
void clearLastError();

// A copy of the current last-error text.
std::string lastErrorText();

// The calling thread's copy of the last-error text, replaced by each call on
// that thread; what vesk_last_error hands out.
const char* lastErrorForThisThread();

// "0x%08lX" of the code, then a blank and the system's text when it has one.
std::string describeSystemCode(long code);

// message + " (" + describeSystemCode(code) + ")".
std::string formatSystemError(std::string_view message, long code);

}  // namespace sorvanta
