/*
 * Checks each unit of a UTF-16 path and converts it to native bytes only when all of them can
 * stand in a file name; a rejected path leaves the output empty.
 */
#include "platform/native_path.h"

#include "platform/text_encoding.h"

namespace sorvanta::platform {

bool nativePath(std::u16string_view path, std::string& out) {
    out.clear();
    for (size_t i = 0; i < path.size(); ++i) {
        const char16_t c = path[i];
        if (c == 0) return false;
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= path.size() || path[i + 1] < 0xDC00 || path[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF && (c < 0xDC80 || c > 0xDCFF)) {
            return false;
        }
    }
    // The result is ignored: false only reports bytes of a name that is not UTF-8, which are
    // allowed here.
    appendUtf16AsUtf8(path, out);
    return true;
}

}  // namespace sorvanta::platform
