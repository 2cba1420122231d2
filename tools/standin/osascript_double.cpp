// A test double of the product's AppleScript runner: it accepts the same one
// statement, but runs the command text as the current user without asking for
// authorisation. When ORBEL_ZEVRA_PRIVILEGED_LOG names a file, each command
// text is first appended to it, followed by a line feed and the line "----",
// so a test can see exactly what would have run as root. Like the runner, it
// relays the command's output and lets the command run to its end when its
// own reader goes away.
//
// Exit status: the command's; 1 when the statement is malformed, the log
// cannot be written or the shell cannot be started.
#include "AdministratorStatement.h"
#include "Relay.h"
#include "posix/PosixIo.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

int complain(const char* message) {
    std::fprintf(stderr, "osascript (test double): %s\n", message);
    return 1;
}

bool appendToLog(const char* path, const QByteArray& commandText) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const QByteArray entry = commandText + QByteArrayLiteral("\n----\n");
    const bool ok = posix::writeAll(fd, entry.constData(), static_cast<size_t>(entry.size()));
    return close(fd) == 0 && ok;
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

    const char* logPath = std::getenv("ORBEL_ZEVRA_PRIVILEGED_LOG");
    if (logPath && *logPath && !appendToLog(logPath, *commandText))
        return complain("cannot append to the file named by ORBEL_ZEVRA_PRIVILEGED_LOG");

    char* const shell[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                           const_cast<char*>(commandText->constData()), nullptr};
    const int status = runRelayed("/bin/sh", shell);
    return status < 0 ? complain(std::strerror(errno)) : status;
}
