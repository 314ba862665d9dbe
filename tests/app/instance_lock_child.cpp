// instance_lock_child LOCKFILE [WAIT_MS]: 0 when it took the lock, 3 when not.
#include <stdlib.h>

#include "app/os_calls.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int wait = argc > 2 ? atoi(argv[2]) : 0;
    return sorvanta::app::InstanceLock::acquire(argv[1], wait).held() ? 0 : 3;
}
