// sorvanta-elevate: started as root by pkexec, starts the application beside
// it as the user who asked, holding CAP_SYS_ADMIN and CAP_DAC_READ_SEARCH and
// no other right.
//
//   pkexec sorvanta-elevate [NAME=VALUE ...] -- [application arguments ...]
//
// The NAME=VALUE words carry the session's display and desktop variables,
// which pkexec clears; only the names below are taken. The program started is
// always the "sorvanta" beside this helper (the build folder), else the one
// of the installed layout (bin/sorvanta for libexec/sorvanta/sorvanta-elevate),
// never one named by the caller, so the rights go to nothing the caller's
// environment chooses. Just before it
// starts the application the helper writes "started" on its standard output
// and gives the application its standard error as standard output; the
// caller reads that line to know the relaunch happened.
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/os_calls.h"

namespace {

int fail(const char* what) {
    fprintf(stderr, "sorvanta-elevate: %s\n", what);
    return 1;
}

bool isSessionVariable(const std::string& name) {
    static const char* const names[] = {
        "DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME",
        "XDG_CACHE_HOME", "XDG_DATA_DIRS", "XDG_CURRENT_DESKTOP", "DBUS_SESSION_BUS_ADDRESS", "LANG",
    };
    for (const char* known : names) {
        if (name == known) return true;
    }
    return name.size() > 3 && name.compare(0, 3, "LC_") == 0 &&
           name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") == std::string::npos;
}

}  // namespace

int main(int argc, char** argv) {
    if (geteuid() != 0) return fail("must be started through pkexec");
    const char* callerText = getenv("PKEXEC_UID");
    if (callerText == nullptr || *callerText == '\0') return fail("PKEXEC_UID is not set");
    char* end = nullptr;
    const unsigned long caller = strtoul(callerText, &end, 10);
    if (*end != '\0' || caller == 0 || caller > 0xFFFFFFFEul) return fail("PKEXEC_UID names no ordinary user");

    // SORVANTA_APP_FROM_HELPER: where the installed layout puts the
    // application, relative to this helper's folder.
    const std::string application =
        sorvanta::app::companionProgram(sorvanta::app::executablePath(), "sorvanta", SORVANTA_APP_FROM_HELPER);
    if (application.empty()) return fail("cannot find the application beside the helper");

    std::vector<std::string> variables;
    int first = 1;
    for (; first < argc && strcmp(argv[first], "--") != 0; ++first) {
        const std::string word = argv[first];
        const auto equals = word.find('=');
        if (equals == std::string::npos || !isSessionVariable(word.substr(0, equals))) {
            return fail("unknown session variable");
        }
        variables.push_back(word);
    }
    if (first < argc) ++first;  // the "--"

    const passwd* user = getpwuid(uid_t(caller));
    if (user == nullptr) return fail("the calling user is unknown");
    const std::string name = user->pw_name, home = user->pw_dir, shell = user->pw_shell;
    const uid_t uid = user->pw_uid;
    const gid_t gid = user->pw_gid;

    // Keep the permitted set across the change of user, then turn the two
    // rights into ambient ones, the only kind an ordinary program inherits.
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) return fail("cannot keep capabilities");
    if (initgroups(name.c_str(), gid) != 0) return fail("cannot take the user's groups");
    if (setresgid(gid, gid, gid) != 0 || setresuid(uid, uid, uid) != 0) return fail("cannot become the user");
    if (!sorvanta::app::raiseElevatedCapabilitiesAsAmbient()) return fail("cannot raise the capabilities");
    prctl(PR_SET_KEEPCAPS, 0, 0, 0, 0);
    if (access(application.c_str(), X_OK) != 0) return fail("the application beside the helper cannot be run");

    clearenv();
    setenv("HOME", home.c_str(), 1);
    setenv("USER", name.c_str(), 1);
    setenv("LOGNAME", name.c_str(), 1);
    setenv("SHELL", shell.c_str(), 1);
    setenv("PATH", "/usr/local/bin:/usr/bin:/bin", 1);
    for (const auto& word : variables) {
        const auto equals = word.find('=');
        setenv(word.substr(0, equals).c_str(), word.c_str() + equals + 1, 1);
    }
    // Tells the application to wait a moment for the single-instance lock,
    // which the instance that asked still holds while it ends.
    setenv("SORVANTA_ELEVATED_START", "1", 1);
    if (chdir(home.c_str()) != 0 && chdir("/") != 0) return fail("cannot change folder");

    std::vector<char*> arguments{const_cast<char*>(application.c_str())};
    for (int i = first; i < argc; ++i) arguments.push_back(argv[i]);
    arguments.push_back(nullptr);

    fputs("started\n", stdout);
    fflush(stdout);
    dup2(STDERR_FILENO, STDOUT_FILENO);
    execv(application.c_str(), arguments.data());
    return fail("cannot start the application");
}
