#include "exec/BoundedCommand.h"

#include "exec/ChildSpawn.h"

#include <QProcessEnvironment>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

int remainingMs(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(left);
}

// Reads the child's output until it closes it, the bound is reached or the
// time is up; whether it was closed in time.
bool readOutput(int fd, qsizetype maxOutput, Clock::time_point deadline, QByteArray* output) {
    char buffer[4096];
    for (;;) {
        pollfd watched{fd, POLLIN, 0};
        const int ready = poll(&watched, 1, remainingMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            return true;
        const qsizetype room = maxOutput - output->size();
        output->append(buffer, std::min<qsizetype>(room, got));
    }
}

// The child's wait status once it has ended within the time, else none (it is
// then killed and reaped).
std::optional<int> waitWithin(pid_t pid, Clock::time_point deadline) {
    for (;;) {
        int waitStatus = 0;
        const pid_t reaped = waitpid(pid, &waitStatus, WNOHANG);
        if (reaped == pid)
            return waitStatus;
        if (reaped < 0 && errno != EINTR)
            return std::nullopt;
        if (Clock::now() >= deadline)
            break;
        usleep(2000);
    }
    kill(pid, SIGKILL);
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

} // namespace

std::optional<BoundedCommandResult> runBoundedCommand(const QString& program,
                                                      const QStringList& arguments,
                                                      std::chrono::milliseconds timeout,
                                                      const QStringList& environment,
                                                      qsizetype maxOutput) {
    const Clock::time_point deadline = Clock::now() + timeout;
    ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.errorToNull = true;
    if (!environment.isEmpty()) {
        QProcessEnvironment variables = QProcessEnvironment::systemEnvironment();
        for (const QString& entry : environment)
            variables.insert(entry.section(QLatin1Char('='), 0, 0),
                             entry.section(QLatin1Char('='), 1));
        spec.environment = variables.toStringList();
    }
    int error = 0;
    const std::optional<SpawnedChild> child = spawnChild(spec, &error);
    if (!child)
        return std::nullopt;
    BoundedCommandResult result;
    const bool closed = readOutput(child->output, maxOutput, deadline, &result.output);
    close(child->output);
    const std::optional<int> waitStatus =
        closed ? waitWithin(child->pid, deadline) : waitWithin(child->pid, Clock::now());
    if (!waitStatus)
        return std::nullopt;
    if (WIFEXITED(*waitStatus))
        result.status = WEXITSTATUS(*waitStatus);
    else if (WIFSIGNALED(*waitStatus))
        result.status = 128 + WTERMSIG(*waitStatus);
    return result;
}
