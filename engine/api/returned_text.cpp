/*
 * Copies text to the heap for clients, recording a failed allocation as the last error.
 */
#include "engine/api/returned_text.h"

#include <cstdlib>
#include <cstring>


namespace sorvanta {

char* returnText(std::string_view text, std::string_view failureMessage, ErrorOrigin origin) {
    auto* block = static_cast<char*>(std::malloc(text.size() + 1));
    if (block == nullptr) {
        setLastError(failureMessage, origin);
        return nullptr;
    }
    // An empty view may have null data, which memcpy must not get.
    if (!text.empty()) std::memcpy(block, text.data(), text.size());
    block[text.size()] = '\0';
    return block;
}

}  // namespace sorvanta
