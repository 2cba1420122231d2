#pragma once

#include <QByteArray>

#include <chrono>
#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

// Small socket helpers shared by the keychain agent and its callers.
namespace keychain_agent::io {

// A new stream socket, not inherited by children, and the address of the
// socket file at `path` (which fits: privateFolder() checks its length).
int newSocket();
sockaddr_un addressOf(const QByteArray& path);
inline const sockaddr* asSockaddr(const sockaddr_un& address) {
    return reinterpret_cast<const sockaddr*>(&address);
}

// Reads until the peer ends its side, at most `limit` bytes; false on an
// error, a time-out or more than `limit` bytes.
bool readToEnd(int fd, qsizetype limit, QByteArray* bytes);
bool writeAll(int fd, const QByteArray& bytes);
// The user of the process at the other end; -1 when it cannot be told.
uid_t peerUser(int fd);
void setTimeouts(int fd, std::chrono::seconds timeout);
// Overwrites a secret's bytes before they are let go.
void wipe(QByteArray* bytes);

} // namespace keychain_agent::io
