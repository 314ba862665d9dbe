// Handing text to a client: a malloc'd copy the client frees with
// vesk_free_string.
#pragma once

#include <string_view>

#include "engine/core/last_error.h"

namespace sorvanta {

// A malloc'd, NUL-terminated copy of `text`; on allocation failure sets the
// last error to `failureMessage` (recorded as `origin`'s) and returns null.
char* returnText(std::string_view text, std::string_view failureMessage, ErrorOrigin origin = ErrorOrigin::Other);

}  // namespace sorvanta
