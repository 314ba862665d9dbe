// Running test code as a caller without the right to bypass file
// permissions. Tests run as root here, and root reads every folder whatever
// its mode; a thread that drops CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from
// its own effective set (capabilities are per thread on Linux) sees a
// mode-000 folder as unreadable, like any user would.
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace sorvanta::test {

inline void dropFileRightsOfThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return;
    const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    data[0].effective &= ~mask;
    syscall(SYS_capset, &header, data);
}

// Runs `body` on a thread of its own without those rights and waits for it.
template <typename Body>
void runWithoutFileRights(Body body) {
    std::thread thread([&] {
        dropFileRightsOfThisThread();
        body();
    });
    thread.join();
}

}  // namespace sorvanta::test
