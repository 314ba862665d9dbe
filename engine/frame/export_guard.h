// Keeps exceptions inside the engine: every export runs its body through
// guarded(), which turns anything thrown into the export's failure result
// with a readable last-error text.
#pragma once

#include <exception>
#include <new>
#include <string>

#include "engine/frame/last_error.h"

namespace sorvanta {

template <typename Result, typename Body>
Result guarded(Result onFailure, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        setLastError("Out of memory.");
    } catch (const std::exception& e) {
        setLastError(std::string("Internal error: ") + e.what());
    } catch (...) {
        setLastError("Internal error.");
    }
    return onFailure;
}

}  // namespace sorvanta
