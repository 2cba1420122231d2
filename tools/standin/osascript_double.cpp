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
//
// ORBEL_ZEVRA_OSASCRIPT_AUTHORISATION=cancel plays a user who cancels the
// authorisation: nothing runs or is recorded, and the double answers as the
// runner does then (see ORBEL_ZEVRA_OSASCRIPT_MODE).
//
// ORBEL_ZEVRA_OSASCRIPT_MODE=macos makes the double answer as macOS's own
// osascript does (MacRunnerReport.h): the command's output only at its end,
// with carriage returns for line feeds; a failure as one "execution error"
// line on standard error and exit status 1; a cancel as "User canceled.
// (-128)". Otherwise (unset, or "linux") it answers as the product's runner
// on Linux: output streamed, the command's status passed through, a cancel
// as pkexec's dismissal note with status 126.
#include "AdministratorStatement.h"
#include "MacRunnerReport.h"
#include "PkexecFailure.h"
#include "Relay.h"
#include "posix/PosixIo.h"

#include <QString>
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

bool environmentSays(const char* name, const char* value) {
    const char* set = std::getenv(name);
    return set && std::strcmp(set, value) == 0;
}

QByteArray readFromStart(int fd) {
    QByteArray bytes;
    if (lseek(fd, 0, SEEK_SET) != 0)
        return bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, n);
    }
}

// Puts `saved` back as `fd`.
void restore(int saved, int fd) {
    if (saved < 0)
        return;
    dup2(saved, fd);
    close(saved);
}

// Reads a kept stream and closes its file.
QByteArray takeKept(std::FILE* file) {
    if (!file)
        return QByteArray();
    QByteArray bytes = readFromStart(fileno(file));
    std::fclose(file);
    return bytes;
}

// Runs the command with its standard output and error kept in files, as
// macOS's runner keeps them until the command has ended; -1 with errno set
// when the shell cannot be started.
int runKept(char* const shell[], QByteArray* out, QByteArray* err) {
    std::FILE* outFile = std::tmpfile();
    std::FILE* errFile = std::tmpfile();
    const int savedOut = dup(STDOUT_FILENO);
    const int savedErr = dup(STDERR_FILENO);
    int status = -1;
    if (outFile && errFile && savedOut >= 0 && savedErr >= 0 &&
        dup2(fileno(outFile), STDOUT_FILENO) >= 0 && dup2(fileno(errFile), STDERR_FILENO) >= 0)
        status = runRelayed("/bin/sh", shell);
    const int runErrno = errno;
    restore(savedOut, STDOUT_FILENO);
    restore(savedErr, STDERR_FILENO);
    *out = takeKept(outFile);
    *err = takeKept(errFile);
    errno = runErrno;
    return status;
}

// Writes what macOS's runner writes for a finished command; returns its status.
int answerAsMacRunner(const MacRunnerAnswer& answer) {
    const int fd = answer.status == 0 ? STDOUT_FILENO : STDERR_FILENO;
    const QByteArray& text = answer.status == 0 ? answer.output : answer.error;
    posix::writeAll(fd, text.constData(), static_cast<size_t>(text.size()));
    return answer.status;
}

} // namespace

int main(int argc, char** argv) {
    const QList<QByteArray> arguments = argumentsOfMain(argc, argv);
    QString error;
    const std::optional<QByteArray> commandText = commandTextOfArguments(arguments, &error);
    if (!commandText)
        return complain(error.toUtf8().constData());
    const bool asMac = environmentSays("ORBEL_ZEVRA_OSASCRIPT_MODE", "macos");
    const qsizetype statementLength = QString::fromUtf8(arguments.value(1)).size();

    if (environmentSays("ORBEL_ZEVRA_OSASCRIPT_AUTHORISATION", "cancel")) {
        if (asMac)
            return answerAsMacRunner(macRunnerCancel(statementLength));
        const std::string note = privilegedRunFailureNote(
            false, 126, "Error executing command as another user: Request dismissed\n");
        posix::writeAll(STDERR_FILENO, note.data(), note.size());
        return 126;
    }

    const char* logPath = std::getenv("ORBEL_ZEVRA_PRIVILEGED_LOG");
    if (logPath && *logPath && !appendToLog(logPath, *commandText))
        return complain("cannot append to the file named by ORBEL_ZEVRA_PRIVILEGED_LOG");

    char* const shell[] = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                           const_cast<char*>(commandText->constData()), nullptr};
    if (asMac) {
        QByteArray out, err;
        const int status = runKept(shell, &out, &err);
        if (status < 0)
            return complain(std::strerror(errno));
        return answerAsMacRunner(macRunnerAnswer(statementLength, status, out, err));
    }
    const int status = runRelayed("/bin/sh", shell);
    return status < 0 ? complain(std::strerror(errno)) : status;
}
