// The AppleScript runner of the product on Linux. It understands the one
// statement the setup application sends,
//
//   osascript -e 'do shell script "<command text>" with administrator privileges'
//
// and runs the command text with /bin/sh as root through the product's root
// runner, orbel-zevra-root-runner, which lies beside this file: at once when
// we already run as root, otherwise through pkexec, so that polkit asks an
// administrator to authorise the product's own action (its exec.path names the
// runner). The command text goes to the runner on its standard input, never
// into another argument list. The command's output streams through unchanged
// and its exit status becomes ours. The command runs to its end even when
// whoever reads our output goes away (see Relay.h).
//
// Until the root runner has started, what pkexec writes to standard error is
// held back (the runner announces its start, StartGate.h); when pkexec ends
// without starting it, one line on standard error names the cause instead
// (PkexecFailure.h): dismissed, not authorised, no authentication agent, no
// polkit, the runner missing.
//
// Exit status: the command's; 1 when the statement is malformed or the
// command (or pkexec) could not be started; pkexec's 126/127 when authorisation was not
// granted, with the note on standard error.
#include "AdministratorStatement.h"
#include "PkexecFailure.h"
#include "Relay.h"
#include "StartGate.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

int complain(const char* message) {
    std::fprintf(stderr, "osascript: %s\n", message);
    return 1;
}

void writeError(const std::string& text) {
    if (!text.empty())
        std::fwrite(text.data(), 1, text.size(), stderr);
}

// The root runner beside this executable, by its real absolute path (pkexec
// matches the action's exec.path against it).
std::string rootRunnerPath() {
    char self[PATH_MAX];
    if (!realpath("/proc/self/exe", self))
        return std::string();
    std::string path(self);
    return path.substr(0, path.rfind('/') + 1) + "orbel-zevra-root-runner";
}

int runThroughPkexec(const std::string& runner, const std::string& commandText) {
    const std::string announce(kRootRunnerAnnounceOption);
    char* const argv[] = {const_cast<char*>("pkexec"), const_cast<char*>(runner.c_str()),
                          const_cast<char*>(announce.c_str()), nullptr};
    StartGate gate;
    const int status = runRelayed("/usr/bin/pkexec", argv, &commandText, &gate);
    if (status < 0) {
        std::fprintf(stderr,
                     "osascript: cannot ask for administrator authorisation: /usr/bin/pkexec "
                     "could not be started (%s)\n",
                     std::strerror(errno));
        return 1;
    }
    const std::string note = privilegedRunFailureNote(gate.started(), status, gate.held());
    // pkexec's own text, when it names no failure, is passed on as it was.
    writeError(note.empty() && !gate.started() ? gate.held() : note);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    const QList<QByteArray> arguments = argumentsOfMain(argc, argv);
    QString error;
    const std::optional<QByteArray> commandText = commandTextOfArguments(arguments, &error);
    if (!commandText)
        return complain(error.toUtf8().constData());

    const std::string runner = rootRunnerPath();
    if (runner.empty() || access(runner.c_str(), X_OK) != 0)
        return complain("the root runner orbel-zevra-root-runner is missing; reinstall ORBEL "
                        "ZEVRA");
    const std::string text(commandText->constData(), static_cast<size_t>(commandText->size()));
    if (geteuid() == 0) {
        char* const runnerArgv[] = {const_cast<char*>(runner.c_str()), nullptr};
        const int status = runRelayed(runner.c_str(), runnerArgv, &text);
        if (status < 0)
            return complain(std::strerror(errno));
        writeError(privilegedRunFailureNote(true, status, std::string()));
        return status;
    }
    return runThroughPkexec(runner, text);
}
