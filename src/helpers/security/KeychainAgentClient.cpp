#include "KeychainAgent.h"
#include "KeychainAgentIo.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

extern char** environ;

namespace keychain_agent {

namespace {

// How long a new agent may take to listen.
constexpr std::chrono::seconds kStartTimeout{10};
constexpr std::chrono::milliseconds kStartPoll{20};
// An administrator may take a while to type a password.
constexpr std::chrono::seconds kAnswerTimeout{10 * 60};
// A reply is one short secret.
constexpr qsizetype kReplyLimit = qsizetype{1024} * 1024;

int connectTo(const QByteArray& path) {
    const int fd = io::newSocket();
    if (fd < 0)
        return -1;
    const sockaddr_un address = io::addressOf(path);
    // Only this user can reach the folder; the peer is checked all the same.
    if (connect(fd, io::asSockaddr(address), sizeof address) != 0 ||
        io::peerUser(fd) != geteuid()) {
        close(fd);
        return -1;
    }
    return fd;
}

// The agent starts in a session of its own, on /dev/null, holding none of our
// descriptors: whoever reads this tool's output sees its end when the tool
// ends, not when the agent does.
bool startAgent(const QString& program) {
    posix_spawn_file_actions_t files;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&files);
    posix_spawnattr_init(&attributes);
    for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO})
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null",
                                         fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
    posix_spawn_file_actions_addclosefrom_np(&files, STDERR_FILENO + 1);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    const QByteArray path = QFile::encodeName(program);
    char* argv[] = {const_cast<char*>(path.constData()), nullptr};
    pid_t pid = 0;
    const int failed = posix_spawn(&pid, path.constData(), &files, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
    return failed == 0;
}

int reachAgent(const QString& folder, const QString& agentProgram) {
    const QByteArray path = QFile::encodeName(socketPath(folder));
    int fd = connectTo(path);
    if (fd >= 0 || !startAgent(agentProgram))
        return fd;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while ((fd = connectTo(path)) < 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(kStartPoll);
    return fd;
}

} // namespace

std::optional<StoreResult> findThroughAgent(const QString& folder, const QString& agentProgram,
                                            const QString& keychain, const ItemQuery& query,
                                            QByteArray* secret) {
    const int fd = reachAgent(folder, agentProgram);
    if (fd < 0)
        return std::nullopt;
    io::setTimeouts(fd, kAnswerTimeout);
    QByteArray reply;
    const bool answered = io::writeAll(fd, encodeRequest(keychain, query)) &&
                          shutdown(fd, SHUT_WR) == 0 && io::readToEnd(fd, kReplyLimit, &reply);
    close(fd);
    const StoreResult result = answered ? decodeReply(reply, secret) : StoreResult::NotFound;
    io::wipe(&reply);
    return result;
}

} // namespace keychain_agent
