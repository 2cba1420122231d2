#include "Relay.h"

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

// Writes everything, or gives up on the first error (the reader is gone).
bool writeAll(int fd, const char* data, ssize_t size) {
    while (size > 0) {
        const ssize_t written = write(fd, data, static_cast<size_t>(size));
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        size -= written;
    }
    return true;
}

struct Leg {
    int from = -1;          // our end of the command's pipe
    int to = -1;            // our own descriptor it goes to
    bool delivering = true; // false once `to` has failed: the rest is drained and dropped
};

int shellStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 1;
}

} // namespace

int runRelayed(const char* path, char* const argv[], const std::string* input) {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGHUP, SIG_IGN);

    int out[2], err[2], in[2] = {-1, -1};
    if (pipe(out) != 0)
        return -1;
    if (pipe(err) != 0 || (input && pipe(in) != 0)) {
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0)
                close(fd);
        return -1;
    }
    for (int fd : {out[0], err[0], in[1]})
        if (fd >= 0)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Our end of the input is written only when the pipe takes it, so a
    // command that answers before reading everything never blocks us.
    if (in[1] >= 0)
        fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    posix_spawn_file_actions_addclose(&actions, err[1]);
    if (in[0] >= 0) {
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[0]);
    }
    // The command writes to pipes that are always read, so SIGPIPE can come
    // only from its own pipelines, where the default is what scripts expect.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &brokenPipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, path, &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    close(err[1]);
    if (in[0] >= 0)
        close(in[0]);
    if (spawnError != 0) {
        close(out[0]);
        close(err[0]);
        if (in[1] >= 0)
            close(in[1]);
        errno = spawnError;
        return -1;
    }

    Leg legs[2] = {{out[0], STDOUT_FILENO}, {err[0], STDERR_FILENO}};
    int feed = in[1];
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
        if (feed >= 0 && fds[2].revents) {
            const ssize_t n = write(feed, input->data() + fed, input->size() - fed);
            if (n > 0)
                fed += static_cast<size_t>(n);
            if ((n < 0 && errno != EINTR && errno != EAGAIN) || fed == input->size()) {
                close(feed); // all given, or the command stopped reading
                feed = -1;
            }
        }
        for (int i = 0; i < 2; ++i) {
            if (!fds[i].revents)
                continue;
            const ssize_t n = read(legs[i].from, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                close(legs[i].from);
                legs[i].from = -1;
                continue;
            }
            if (legs[i].delivering)
                legs[i].delivering = writeAll(legs[i].to, buffer, n);
        }
    }
    if (feed >= 0)
        close(feed);
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return shellStatus(waitStatus);
}
