// orbel-zevra-scheduled-run LAUNCHER: the program of the scheduled run's
// launchd job. It runs the launcher the schedule helper wrote, with /bin/bash,
// in its own place (exec): launchd then watches, times and stops the launcher
// itself, and the job's program is one of the product's, signed with the
// application, rather than /bin/bash.
//
// LAUNCHER is the absolute path the job's plist names; nothing secret is ever
// passed here (the launcher reads the secrets from the System keychain).
//
// Exit status (only when the launcher does not run): 2 no absolute path
// given; 127 the launcher is missing; 126 it is not a regular file, or
// /bin/bash could not be started. Each with one line on standard error, which
// launchd writes to the scheduled log.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kName = "orbel-zevra-scheduled-run";

// What to do when the launcher is not there: the full setup writes it.
constexpr const char* kRemedy = "run the full setup of the scheduled ORBEL ZEVRA Collector again";

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || argv[1][0] != '/') {
        std::fprintf(stderr, "usage: %s LAUNCHER (an absolute path)\n", kName);
        return 2;
    }
    const char* launcher = argv[1];
    struct stat info {};
    if (stat(launcher, &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            std::fprintf(stderr, "%s: the launcher %s is missing; %s.\n", kName, launcher, kRemedy);
            return 127;
        }
        std::fprintf(stderr, "%s: the launcher %s cannot be read: %s.\n", kName, launcher,
                     std::strerror(error));
        return 126;
    }
    if (!S_ISREG(info.st_mode)) {
        std::fprintf(stderr, "%s: the launcher %s is not a regular file; %s.\n", kName, launcher,
                     kRemedy);
        return 126;
    }
    char shell[] = "/bin/bash";
    char* const arguments[] = {shell, argv[1], nullptr};
    execv(shell, arguments);
    std::fprintf(stderr, "%s: could not start %s: %s.\n", kName, shell, std::strerror(errno));
    return 126;
}
