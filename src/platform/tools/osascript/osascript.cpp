// The AppleScript runner of the product on Linux. It understands the one
// statement the setup application sends,
//
//   osascript -e 'do shell script "<command text>" with administrator privileges'
//
// and runs the command text with /bin/sh as root: at once when it already runs
// as root, otherwise through pkexec, so that polkit asks an administrator to
// authorise it. The command's output streams through unchanged (standard
// input is inherited) and its exit status becomes ours. The command runs to
// its end even when whoever reads our output goes away (see Relay.h).
//
// Exit status: the command's; 1 when the statement is malformed or the
// command (or pkexec) could not be started; pkexec's 126/127 when authorisation was not
// granted, with a note on standard error.
#include "AdministratorStatement.h"
#include "Relay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

int complain(const char* message) {
    std::fprintf(stderr, "osascript: %s\n", message);
    return 1;
}

// pkexec cannot tell us apart from the command whether 126 or 127 came from
// itself or from the command, so the note names both causes.
void explainPkexecStatus(int status) {
    if (status == 126)
        complain("administrator authorisation was cancelled, or the command could not be "
                 "executed (status 126)");
    else if (status == 127)
        complain("administrator authorisation was refused or is unavailable (no polkit "
                 "agent or daemon), or the command was not found (status 127)");
}

int runThroughPkexec(const QByteArray& commandText) {
    char* const argv[] = {const_cast<char*>("pkexec"), const_cast<char*>("/bin/sh"),
                          const_cast<char*>("-c"), const_cast<char*>(commandText.constData()),
                          nullptr};
    const int status = runRelayed("/usr/bin/pkexec", argv);
    if (status < 0) {
        std::fprintf(stderr,
                     "osascript: cannot ask for administrator authorisation: /usr/bin/pkexec "
                     "could not be started (%s)\n",
                     std::strerror(errno));
        return 1;
    }
    explainPkexecStatus(status);
    return status;
}

} // namespace

int main(int argc, char** argv) {
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QByteArray(argv[i]));
    QString error;
    const std::optional<QByteArray> commandText = commandTextOfArguments(arguments, &error);
    if (!commandText)
        return complain(error.toUtf8().constData());

    if (geteuid() == 0) {
        char* const shell[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                               const_cast<char*>(commandText->constData()), nullptr};
        const int status = runRelayed("/bin/sh", shell);
        return status < 0 ? complain(std::strerror(errno)) : status;
    }
    return runThroughPkexec(*commandText);
}
