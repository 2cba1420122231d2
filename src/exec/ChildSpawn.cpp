#include "exec/ChildSpawn.h"
#include "posix/PosixIo.h"

#include <QByteArray>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// Pipes are created and marked close-on-exec under this lock, and children
// are spawned under it, so no child of ours inherits another child's pipe
// (which would keep that pipe from ever reaching its end).
std::mutex& spawnLock() {
    static std::mutex* const lock = new std::mutex;
    return *lock;
}

bool markCloseOnExec(int fd) {
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

bool openPipeLocked(int fds[2]) {
    if (pipe(fds) != 0)
        return false;
    if (markCloseOnExec(fds[0]) && markCloseOnExec(fds[1]))
        return true;
    close(fds[0]);
    close(fds[1]);
    return false;
}

void closeIfOpen(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}

// Arguments or environment entries as the NUL-terminated array exec wants.
class CStrings {
  public:
    explicit CStrings(const QStringList& texts) {
        for (const QString& text : texts)
            bytes_.push_back(text.toLocal8Bit());
        for (QByteArray& b : bytes_)
            pointers_.push_back(b.data());
        pointers_.push_back(nullptr);
    }
    char* const* data() { return pointers_.data(); }

  private:
    std::vector<QByteArray> bytes_;
    std::vector<char*> pointers_;
};

} // namespace

bool openPipe(int fds[2]) {
    std::lock_guard guard(spawnLock());
    return openPipeLocked(fds);
}

std::optional<SpawnedChild> spawnChild(const ChildSpec& spec, int* error) {
    int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
    auto fail = [&](int code) -> std::optional<SpawnedChild> {
        for (int* fds : {in, out, err}) {
            closeIfOpen(fds[0]);
            closeIfOpen(fds[1]);
        }
        if (error)
            *error = code;
        return std::nullopt;
    };

    const QByteArray program = spec.program.toLocal8Bit();
    CStrings argv(QStringList{spec.program} + spec.arguments);
    std::optional<CStrings> envp;
    if (spec.environment)
        envp.emplace(*spec.environment);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    sigset_t noSignals, allSignals;
    sigemptyset(&noSignals);
    sigfillset(&allSignals);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (spec.ownSession) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (spec.ownProcessGroup) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    posix_spawnattr_setflags(&attributes, flags);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);

    int code = 0;
    pid_t pid = -1;
    {
        std::lock_guard guard(spawnLock());
        const bool piped = (spec.input != ChildSpec::Input::Pipe || openPipeLocked(in)) &&
                           openPipeLocked(out) && (spec.errorToNull || openPipeLocked(err));
        if (!piped) {
            code = errno;
        } else {
            if (spec.input == ChildSpec::Input::Pipe)
                posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
            else if (spec.input == ChildSpec::Input::Null)
                posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
            if (spec.errorToNull)
                posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            else
                posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
            code = posix_spawn(&pid, program.constData(), &actions, &attributes, argv.data(),
                               envp ? envp->data() : environ);
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (code != 0)
        return fail(code);

    SpawnedChild child;
    child.pid = pid;
    closeIfOpen(in[0]);
    closeIfOpen(out[1]);
    closeIfOpen(err[1]);
    for (int* parentEnd : {&in[1], &out[0], &err[0]}) {
        if (*parentEnd >= 0)
            fcntl(*parentEnd, F_SETFL, fcntl(*parentEnd, F_GETFL) | O_NONBLOCK);
    }
    child.input = in[1];
    child.output = out[0];
    child.error = err[0];
    return child;
}

QString spawnErrorText(const QString& program, int error) {
    return program + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

void watchChildEnd(pid_t pid, std::function<void(int status)> ended) {
    std::thread([pid, ended = std::move(ended)] {
        int waitStatus = 0;
        pid_t reaped;
        do {
            reaped = waitpid(pid, &waitStatus, 0);
        } while (reaped < 0 && errno == EINTR);
        ended(reaped == pid ? posix::shellStatus(waitStatus) : 1);
    }).detach();
}
