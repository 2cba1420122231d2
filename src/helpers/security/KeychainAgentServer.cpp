#include "KeychainAgent.h"
#include "KeychainAgentIo.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <utility>

namespace keychain_agent {

namespace {

// A request is a few short records.
constexpr qsizetype kRequestLimit = qsizetype{64} * 1024;
// A peer that stalls while sending its request or taking the reply.
constexpr std::chrono::seconds kPeerTimeout{10};

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0)
            close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

int listenAt(const QByteArray& path) {
    const int fd = io::newSocket();
    if (fd < 0)
        return -1;
    const sockaddr_un address = io::addressOf(path);
    unlink(path.constData()); // left by an agent that did not end cleanly
    if (bind(fd, io::asSockaddr(address), sizeof address) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

} // namespace

Server::Server(QString folder, Reader reader, std::chrono::milliseconds idle)
    : folder_(std::move(folder)), reader_(std::move(reader)), idle_(idle) {}

int Server::run() {
    const QByteArray lockPath = QFile::encodeName(folder_ + QStringLiteral("/keychain-agent.lock"));
    const Fd lock(open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    // An agent that is ending may still answer the requests it had; the lock
    // is free once it is gone.
    while (lock.get() >= 0 && flock(lock.get(), LOCK_EX) != 0) {
        if (errno != EINTR)
            return 1;
    }
    if (lock.get() < 0)
        return 1;
    const QByteArray path = QFile::encodeName(socketPath(folder_));
    const Fd listener(listenAt(path));
    if (listener.get() < 0)
        return 1;

    for (;;) {
        pollfd ready{listener.get(), POLLIN, 0};
        const int count = poll(&ready, 1, static_cast<int>(idle_.count()));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        const int connection = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        if (connection >= 0)
            answer(connection);
    }
    // No new caller can reach the socket once it is gone; those already
    // waiting are still answered.
    unlink(path.constData());
    fcntl(listener.get(), F_SETFL, O_NONBLOCK);
    for (int connection;
         (connection = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        answer(connection);
    return 0;
}

void Server::answer(int connection) {
    const Fd peer(connection);
    if (io::peerUser(peer.get()) != geteuid())
        return;
    io::setTimeouts(peer.get(), kPeerTimeout);
    QByteArray request;
    QString keychain;
    ItemQuery query;
    if (!io::readToEnd(peer.get(), kRequestLimit, &request) ||
        !decodeRequest(request, &keychain, &query)) {
        io::writeAll(peer.get(), encodeReply(StoreResult::NotFound, {}));
        return;
    }
    QByteArray secret;
    const StoreResult result = reader_(keychain, query, &secret);
    QByteArray reply = encodeReply(result, secret);
    io::wipe(&secret);
    io::writeAll(peer.get(), reply);
    io::wipe(&reply);
}

} // namespace keychain_agent
