// The volume layer is not built on Linux yet: every drive answers that its
// volume cannot be opened, which sends it to the directory walk.
#include "platform/volume.h"

namespace sorvanta::platform {

bool probeVolume(char16_t) { return false; }

}  // namespace sorvanta::platform
