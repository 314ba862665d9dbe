// Running a piece of a test in a forked child process, for what must not
// touch the test process itself (dropped rights, a call that may hang).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace sorvanta::test {

// Runs `body` in a forked child and returns the text it produced, or
// "ended by signal N" when the child did not finish. With `alarmSeconds`
// the child's alarm ends a body that hangs, so the hang fails the test
// instead of blocking it. The child leaves with _exit: the test process's
// exit handlers (which remove its folders) do not run in it.
inline std::string inChild(const std::function<std::string()>& body, unsigned alarmSeconds = 0) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (alarmSeconds > 0) ::alarm(alarmSeconds);
        const std::string out = body();
        (void)!::write(pipeFds[1], out.data(), out.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string out;
    char chunk[512];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;) out.append(chunk, static_cast<size_t>(n));
    ::close(pipeFds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "fork failed";
    if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
    return out;
}

}  // namespace sorvanta::test
