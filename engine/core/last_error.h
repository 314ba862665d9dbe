// The engine's last-error text and the formatting of system error codes.
//
// Threading: setLastError and the readers take one mutex, held only while the
// text is copied; any thread may call them.
#pragma once

#include <string>
#include <string_view>

namespace sorvanta {

// Which kind of work recorded the last-error text. A search's failure
// concerns that search only: it is over once a later search runs to its end.
// A failure of indexing, live updates or any other work stays until that
// work clears it.
enum class ErrorOrigin { Other, Search };

// Replaces the last-error text (UTF-8). The empty text clears it.
void setLastError(std::string_view text, ErrorOrigin origin = ErrorOrigin::Other);
void clearLastError();
// Clears the text only when it was recorded with `origin`.
void clearLastErrorFrom(ErrorOrigin origin);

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
