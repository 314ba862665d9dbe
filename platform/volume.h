// Raw access to a drive's volume, in place of opening \\.\C: with
// CreateFileW: the layer under the volume enumeration and the change journal.
//
// Threading: safe from any thread.
#pragma once

namespace sorvanta::platform {

// Whether the volume of drive `letter` (one upper-case letter) can be opened
// for enumeration and change following, trying the open and closing it at
// once. False when it cannot: no such drive, no rights, or no support for it
// on this system; such a drive is indexed by the directory walk instead.
bool probeVolume(char16_t letter);

}  // namespace sorvanta::platform
