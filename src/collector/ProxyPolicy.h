#pragma once

#include <QNetworkProxy>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

// The way to the ingest endpoint that the environment asks for, as curl reads
// it: https_proxy / HTTPS_PROXY, then all_proxy / ALL_PROXY, unless no_proxy /
// NO_PROXY names the endpoint's host. Only the delivery uses it; the source
// checks always go direct.
struct IngestProxy {
    QNetworkProxy proxy{QNetworkProxy::NoProxy};
    QString variable; // the variable it came from; empty when direct
    QString error;    // why the variable's URL cannot be used; empty when usable

    bool direct() const { return proxy.type() == QNetworkProxy::NoProxy; }
    // "http://host:port" or "socks5h://host:port", never the credentials.
    QString display() const;
};

// Proxy URLs: http://[user:pass@]host[:port] (port 80 by default), a bare
// host:port (http), socks5:// (names resolved here) and socks5h:// (names
// resolved by the proxy), both with port 1080 by default. TLS with the ingest
// runs end to end through the tunnel. Any other scheme is an error, never a
// silent direct connection.
IngestProxy chooseIngestProxy(const QUrl& endpoint, const QProcessEnvironment& environment);

// Whether a no_proxy list (comma separated host names or IP literals, a
// leading dot optional, "*" for every host) names host.
bool noProxyMatches(const QString& list, const QString& host);
