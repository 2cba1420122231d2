#include "support/LoopbackPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Binds a TCP socket to 127.0.0.1 on a free port; returns the socket and sets port.
int bindLoopback(int& port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return -1;
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

} // namespace

ListeningPort::ListeningPort(bool fillBacklog) {
    fd_ = bindLoopback(port_);
    if (fd_ < 0)
        return;
    listen(fd_, fillBacklog ? 0 : 16);
    if (!fillBacklog)
        return;
    // A backlog of 0 holds one finished connection; a few more leave the rest unanswered.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port_));
    for (int i = 0; i < 4; ++i) {
        const int client = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address);
        clients_.push_back(client);
    }
    // The queue is full once the first connection is made: the kernel drops
    // the others' attempts from then on.
    pollfd connected{clients_.front(), POLLOUT, 0};
    poll(&connected, 1, 5000);
}

ListeningPort::~ListeningPort() {
    for (int client : clients_)
        close(client);
    if (fd_ >= 0)
        close(fd_);
}

QString closedPort() {
    int port = 0;
    const int fd = bindLoopback(port);
    if (fd >= 0)
        close(fd);
    return QString::number(port);
}
