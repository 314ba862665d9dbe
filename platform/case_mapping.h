// The simple upper-case mapping of UTF-16 code units, used for every
// ignore-case comparison of names, paths and queries.
//
// Threading: the table is built once, on first use, safely against
// concurrent first calls; afterwards it is only read.
#pragma once

namespace sorvanta::platform {

// A table of 65,536 entries: the upper-case form of each UTF-16 unit under the
// simple (one unit to one unit) mapping of the C.UTF-8 locale; units without
// an upper-case form, surrogates included, map to themselves. Never null; the
// table lives until the process ends. The process's own locale is not changed.
const char16_t* upperCaseTable();

}  // namespace sorvanta::platform
