#pragma once

#include <QHash>
#include <QString>

#include <optional>

// Where to connect for a host and port instead of where its name leads: a map
// that lets tests reach a tenant's host name (tenant.example:443) on a
// loopback port without touching the machine's host table. Only the
// connection's address changes: the request's Host, the TLS server name and
// the certificate check still use the host of the URL.
//
// Text form, entries separated by commas:
//
//   HOST:PORT=ADDRESS:PORT[,HOST:PORT=ADDRESS:PORT...]
//
// HOST a host name (letters, digits, dots, hyphens; compared without case),
// ADDRESS a loopback address only (127.0.0.0/8, or [::1]): the map can never
// send a connection off this machine. The collector reads it only in a build
// with the tests (CollectorTestSwitches.h).
struct ConnectEndpoint {
    QString host;
    quint16 port = 0;

    bool operator==(const ConnectEndpoint&) const = default;
};

class ConnectToMap {
  public:
    // The map of text, or nothing with the reason in *error (the entry's
    // position, never its text, which is a test's own).
    static std::optional<ConnectToMap> parse(const QString& text, QString* error);

    // Where to connect for host and port: the mapped loopback endpoint, or
    // host and port themselves.
    ConnectEndpoint target(const QString& host, quint16 port) const;

    bool isEmpty() const { return entries_.isEmpty(); }

  private:
    QHash<QString, ConnectEndpoint> entries_; // "host:port", lower case
};
