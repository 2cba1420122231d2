/*
 * Unix-domain socket helpers shared by the agent server and its client: each side connects or
 * accepts, checks the peer's user, sets time-outs, then writes a whole message and reads until the
 * other end shuts its side. Time-outs turn a stalled peer into a failed call, and buffers that
 * held a secret are zeroed.
 */
#include "KeychainAgentIo.h"
#include "posix/PosixIo.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace keychain_agent::io {

int newSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_un addressOf(const QByteArray& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // At most one byte short of sun_path is copied, so the zeroed last byte still ends the path.
    std::memcpy(address.sun_path, path.constData(),
                std::min(static_cast<size_t>(path.size()), sizeof address.sun_path - 1));
    return address;
}

bool readToEnd(int fd, qsizetype limit, QByteArray* bytes) {
    char buffer[4096];
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        // Zero bytes read means the peer shut its writing side, so the message is complete.
        if (got == 0)
            return true;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Any other error, including the time-out set through SO_RCVTIMEO, fails the read.
            return false;
        }
        if (bytes->size() + got > limit)
            return false;
        bytes->append(buffer, got);
        // The stack buffer may hold part of a secret, so it is cleared after each chunk is copied
        // out.
        explicit_bzero(buffer, sizeof buffer);
    }
}

bool writeAll(int fd, const QByteArray& bytes) {
    // send() rather than write(): a peer that is gone is an error, not SIGPIPE.
    return posix::writeAllWith(
        fd, bytes.constData(), static_cast<size_t>(bytes.size()),
        [](int to, const void* data, size_t size) { return send(to, data, size, MSG_NOSIGNAL); });
}

uid_t peerUser(int fd) {
    struct ucred credentials {};
    socklen_t length = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0 ||
        length != sizeof credentials)
        return static_cast<uid_t>(-1);
    return credentials.uid;
}

void setTimeouts(int fd, std::chrono::seconds timeout) {
    struct timeval value {};
    value.tv_sec = static_cast<time_t>(timeout.count());
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof value);
}

void wipe(QByteArray* bytes) {
    if (!bytes->isEmpty())
        explicit_bzero(bytes->data(), static_cast<size_t>(bytes->size()));
    bytes->clear();
}

} // namespace keychain_agent::io
