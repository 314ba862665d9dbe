#include "platform/case_mapping.h"

#include <locale.h>
#include <wctype.h>

#include <memory>

namespace sorvanta::platform {

namespace {

std::unique_ptr<char16_t[]> buildTable() {
    auto table = std::make_unique<char16_t[]>(0x10000);
    // A private locale object: the process's locale (and with it towlower and
    // iswspace elsewhere) stays as it is.
    locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    for (unsigned u = 0; u < 0x10000; ++u) {
        char16_t up = static_cast<char16_t>(u);
        const bool surrogate = u >= 0xD800 && u <= 0xDFFF;
        if (!surrogate) {
            if (utf8 != static_cast<locale_t>(0)) {
                const wint_t mapped = towupper_l(static_cast<wint_t>(u), utf8);
                // Only a mapping that stays within one unit is a simple mapping.
                if (mapped < 0x10000 && !(mapped >= 0xD800 && mapped <= 0xDFFF)) {
                    up = static_cast<char16_t>(mapped);
                }
            } else if (u >= 'a' && u <= 'z') {
                up = static_cast<char16_t>(u - 32);
            }
        }
        table[u] = up;
    }
    if (utf8 != static_cast<locale_t>(0)) freelocale(utf8);
    return table;
}

}  // namespace

const char16_t* upperCaseTable() {
    // Never freed: searches on detached threads may read it while the
    // process exits.
    static const char16_t* const table = buildTable().release();
    return table;
}

}  // namespace sorvanta::platform
