// Keeps exceptions inside the engine: every export runs its body through
// guarded(), which turns anything thrown into the export's failure result
// with a readable last-error text, recorded as `origin`'s.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "engine/core/last_error.h"

namespace sorvanta {

template <typename Result, typename Body>
Result guarded(Result onFailure, Body&& body, ErrorOrigin origin = ErrorOrigin::Other) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        setLastError("Out of memory.", origin);
    } catch (const std::exception& e) {
        setLastError(std::string("Internal error: ") + e.what(), origin);
    } catch (...) {
        setLastError("Internal error.", origin);
    }
    return onFailure;
}

}  // namespace sorvanta
