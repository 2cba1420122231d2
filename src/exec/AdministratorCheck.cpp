#include "exec/AdministratorCheck.h"

#include "exec/ChildSpawn.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <optional>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// The child's wait status once it has ended, or none when it has not yet.
std::optional<int> reapIfEnded(pid_t pid) {
    int waitStatus = 0;
    pid_t reaped;
    do {
        reaped = waitpid(pid, &waitStatus, WNOHANG);
    } while (reaped < 0 && errno == EINTR);
    if (reaped == 0)
        return std::nullopt;
    return reaped == pid ? waitStatus : -1;
}

// Waits for the child's end, polling (it is ours alone to reap, so no other
// waiter can reap it first and its process id cannot be reused while we look).
// None when it had not ended in time; it is then killed and reaped.
std::optional<int> waitStatusWithin(pid_t pid, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + timeout;
    std::chrono::microseconds pause{200};
    for (;;) {
        if (const std::optional<int> status = reapIfEnded(pid))
            return status;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::microseconds{10000});
    }
    kill(pid, SIGKILL);
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    return std::nullopt;
}

} // namespace

AdministratorRights checkAdministratorRights(const Tools& tools,
                                             std::chrono::milliseconds timeout) {
    if (tools.administratorCheck.isEmpty())
        return AdministratorRights::Can;
    ChildSpec spec;
    spec.program = tools.administratorCheck.first();
    spec.arguments = tools.administratorCheck.mid(1);
    spec.errorToNull = true;
    int error = 0;
    const std::optional<SpawnedChild> child = spawnChild(spec, &error);
    if (!child)
        return AdministratorRights::Unknown;
    // The exit status is the answer; what little the check prints stays in
    // the pipe, unread, until it has ended.
    const std::optional<int> waitStatus = waitStatusWithin(child->pid, timeout);
    close(child->output);
    if (!waitStatus || *waitStatus < 0 || !WIFEXITED(*waitStatus))
        return AdministratorRights::Unknown;
    return Tools::administratorRightsOf(WEXITSTATUS(*waitStatus));
}
