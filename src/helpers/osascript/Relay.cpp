#include "Relay.h"
#include "SigpipeDefault.h"
#include "StartGate.h"
#include "posix/PosixIo.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <initializer_list>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Leg {
    int from = -1;             // our end of the command's pipe
    int to = -1;               // our own descriptor it goes to
    bool delivering = true;    // false once `to` has failed: the rest is drained and dropped
    StartGate* gate = nullptr; // what passes on, when there is one
};

// The command's pipes; `in` only when it is given input.
struct Pipes {
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    int in[2] = {-1, -1};
};

// Opens the pipes; false, with errno set and none left open, when one cannot be made.
bool openPipes(Pipes& p, bool withInput) {
    if (pipe(p.out) != 0)
        return false;
    if (pipe(p.err) != 0 || (withInput && pipe(p.in) != 0)) {
        for (int fd : {p.out[0], p.out[1], p.err[0], p.err[1]})
            if (fd >= 0)
                close(fd);
        return false;
    }
    for (int fd : {p.out[0], p.err[0], p.in[1]})
        if (fd >= 0)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Our end of the input is written only when the pipe takes it, so a
    // command that answers before reading everything never blocks us.
    if (p.in[1] >= 0)
        fcntl(p.in[1], F_SETFL, fcntl(p.in[1], F_GETFL) | O_NONBLOCK);
    return true;
}

// Starts the command on the command's ends of the pipes, which are closed
// here; when it cannot start, our ends too. Returns posix_spawn's error, or 0.
int spawnOnPipes(const char* path, char* const argv[], const Pipes& p, pid_t* child) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p.out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, p.err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, p.out[1]);
    posix_spawn_file_actions_addclose(&actions, p.err[1]);
    if (p.in[0] >= 0) {
        posix_spawn_file_actions_adddup2(&actions, p.in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, p.in[0]);
    }
    // The command writes to pipes that are always read, so SIGPIPE can come
    // only from its own pipelines, where the default is what scripts expect.
    const SigpipeDefault attributes;
    const int spawnError =
        posix_spawn(child, path, &actions, attributes.attributes(), argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(p.out[1]);
    close(p.err[1]);
    if (p.in[0] >= 0)
        close(p.in[0]);
    if (spawnError != 0) {
        close(p.out[0]);
        close(p.err[0]);
        if (p.in[1] >= 0)
            close(p.in[1]);
    }
    return spawnError;
}

// Writes what the input pipe takes now; closes it once all is given or the
// command stopped reading.
void feedInput(int& feed, const std::string& input, size_t& fed) {
    const ssize_t n = write(feed, input.data() + fed, input.size() - fed);
    if (n > 0)
        fed += static_cast<size_t>(n);
    if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == input.size()) {
        close(feed);
        feed = -1;
    }
}

// Passes one read's worth of a leg on; closes its pipe at the end.
void relayChunk(Leg& leg, char* buffer, size_t size) {
    const ssize_t n = read(leg.from, buffer, size);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        close(leg.from);
        leg.from = -1;
        return;
    }
    if (!leg.delivering)
        return;
    if (!leg.gate) {
        leg.delivering = posix::writeAll(leg.to, buffer, static_cast<size_t>(n));
        return;
    }
    const std::string passed = leg.gate->pass(std::string_view(buffer, static_cast<size_t>(n)));
    leg.delivering = posix::writeAll(leg.to, passed.data(), passed.size());
}

// Relays both legs to their ends, feeding the input (when `feed` is open) meanwhile.
void relayUntilEnd(Leg (&legs)[2], int feed, const std::string* input) {
    size_t fed = 0;
    if (feed >= 0 && input->empty()) {
        close(feed);
        feed = -1;
    }
    char buffer[65536];
    while (legs[0].from >= 0 || legs[1].from >= 0) {
        pollfd fds[3] = {{legs[0].from, POLLIN, 0}, {legs[1].from, POLLIN, 0}, {feed, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (feed >= 0 && fds[2].revents)
            feedInput(feed, *input, fed);
        for (int i = 0; i < 2; ++i)
            if (fds[i].revents)
                relayChunk(legs[i], buffer, sizeof buffer);
    }
    if (feed >= 0)
        close(feed);
}

int waitForStatus(pid_t child) {
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return posix::shellStatus(waitStatus);
}

} // namespace

int runRelayed(const char* path, char* const argv[], const std::string* input,
               StartGate* errorGate) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    Pipes pipes;
    if (!openPipes(pipes, input != nullptr))
        return -1;
    pid_t child = 0;
    const int spawnError = spawnOnPipes(path, argv, pipes, &child);
    if (spawnError != 0) {
        errno = spawnError;
        return -1;
    }
    Leg legs[2] = {{pipes.out[0], STDOUT_FILENO, true, nullptr},
                   {pipes.err[0], STDERR_FILENO, true, errorGate}};
    relayUntilEnd(legs, pipes.in[1], input);
    return waitForStatus(child);
}
