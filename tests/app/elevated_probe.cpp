// Placed beside sorvanta-elevate under the name "sorvanta" by the helper's
// test. Prints what the started application holds: its ids, capability sets
// and HOME; then drops its inheritable rights, as the application does first,
// and prints the capability sets of a child it starts.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "app/os_calls.h"

static void printStatus(const char* who) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Cap", 0) == 0) {
            printf("%s %s\n", who, line.c_str());
        }
    }
}

int main(int argc, char** argv) {
    printStatus("app");
    printf("app HOME=%s\n", getenv("HOME") ? getenv("HOME") : "");
    for (int i = 1; i < argc; ++i) printf("app arg=%s\n", argv[i]);
    fflush(stdout);
    sorvanta::app::dropInheritableCapabilities();
    const pid_t child = fork();
    if (child == 0) {
        execl("/bin/sed", "sed", "-n", "s/^Cap/child Cap/p", "/proc/self/status", (char*)nullptr);
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return 0;
}
