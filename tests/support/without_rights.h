// Running a piece of a test as a process without administrator rights: a
// child that has dropped every capability (root included keeps none).
#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "support/in_child.h"

namespace sorvanta::test {

// Runs `body` in a forked child without any capability and returns the
// text it produced ("capset failed" when the rights could not be dropped).
inline std::string withoutRights(const std::function<std::string()>& body) {
    return inChild([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        return ::syscall(SYS_capset, &header, data) == 0 ? body() : std::string("capset failed");
    });
}

}  // namespace sorvanta::test
