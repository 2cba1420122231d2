/*
 * Decides which proxy, if any, carries the delivery to the ingest endpoint, from the environment
 * variables. firstSet picks the first non-empty variable, and noProxyMatches checks the endpoint's
 * host against the no_proxy list. chooseIngestProxy then turns the chosen URL into a
 * QNetworkProxy, or records why it cannot be used while still naming the variable. display()
 * renders the chosen proxy for messages without its credentials.
 */
#include "collector/ProxyPolicy.h"

#include <QHostAddress>

namespace {

// The first of the variables that is set and not empty; its name in *name.
QString firstSet(const QProcessEnvironment& environment, std::initializer_list<const char*> names,
                 QString* name) {
    // The order of the names is the precedence: https_proxy beats HTTPS_PROXY, which beats both
    // all_proxy variants. A value of only spaces counts as unset.
    for (const char* candidate : names) {
        QString value = environment.value(QLatin1String(candidate)).trimmed();
        if (!value.isEmpty()) {
            *name = QLatin1String(candidate);
            return value;
        }
    }
    return QString();
}

// Lower case, without the brackets of an IPv6 literal or a trailing dot.
QString normalHost(QString host) {
    // For example, "[::1]" becomes "::1" and "Api.Example.COM." becomes "api.example.com".
    host = host.trimmed().toLower();
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    if (host.endsWith(QLatin1Char('.')))
        host.chop(1);
    return host;
}

} // namespace

QString IngestProxy::display() const {
    QString scheme = QStringLiteral("http");
    // socks5h is shown only when the proxy resolves names, the capability that chooseIngestProxy
    // sets for that scheme.
    if (proxy.type() == QNetworkProxy::Socks5Proxy)
        scheme = proxy.capabilities().testFlag(QNetworkProxy::HostNameLookupCapability)
                     ? QStringLiteral("socks5h")
                     : QStringLiteral("socks5");
    QString host = proxy.hostName();
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    return scheme + QStringLiteral("://") + host + QLatin1Char(':') + QString::number(proxy.port());
}

bool noProxyMatches(const QString& list, const QString& host) {
    // The host is normalised exactly as each entry is, so letter case, brackets and a trailing dot
    // never block a match.
    const QString name = normalHost(host);
    const QHostAddress address(name);
    for (QString entry : list.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        entry = normalHost(entry);
        // A "*" anywhere in the list matches every host.
        if (entry == QLatin1String("*"))
            return true;
        // ".example.com" is treated as "example.com", which matches that host and its subdomains.
        if (entry.startsWith(QLatin1Char('.')))
            entry.remove(0, 1);
        if (entry.isEmpty())
            continue;
        const QHostAddress entryAddress(entry);
        // When either side is an IP literal, only an equal address matches; there is no suffix
        // matching on addresses.
        if (!entryAddress.isNull() || !address.isNull()) {
            // An IP literal names that address only.
            if (!entryAddress.isNull() && !address.isNull() && entryAddress.isEqual(address))
                return true;
            continue;
        }
        // The dot before entry makes "example.com" match "api.example.com" but not
        // "myexample.com".
        if (name == entry || name.endsWith(QLatin1Char('.') + entry))
            return true;
    }
    return false;
}

IngestProxy chooseIngestProxy(const QUrl& endpoint, const QProcessEnvironment& environment) {
    IngestProxy choice;
    QString variable;
    const QString value =
        firstSet(environment, {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}, &variable);
    // Nothing set: direct, with variable and error both empty.
    if (value.isEmpty())
        return choice;
    QString unused;
    const QString noProxy = firstSet(environment, {"no_proxy", "NO_PROXY"}, &unused);
    // An excluded endpoint is also direct and leaves variable empty, so it reads as if no proxy
    // were set.
    if (noProxyMatches(noProxy, endpoint.host()))
        return choice;

    // The variable is recorded before validation so that an error can name where the bad URL came
    // from.
    choice.variable = variable;
    const qsizetype schemeEnd = value.indexOf(QStringLiteral("://"));
    const QString scheme = schemeEnd < 0 ? QStringLiteral("http") : value.left(schemeEnd).toLower();
    const QUrl url(schemeEnd < 0 ? QStringLiteral("http://") + value : value, QUrl::StrictMode);
    QNetworkProxy::ProxyType type = QNetworkProxy::HttpProxy;
    quint16 defaultPort = 80;
    if (scheme == QLatin1String("socks5") || scheme == QLatin1String("socks5h")) {
        type = QNetworkProxy::Socks5Proxy;
        defaultPort = 1080;
    } else if (scheme != QLatin1String("http")) {
        choice.error = QStringLiteral("the scheme %1:// is not supported (http://, socks5:// or "
                                      "socks5h:// are)")
                           .arg(scheme);
        return choice;
    }
    if (!url.isValid()) {
        choice.error = QStringLiteral("it is not a URL of the form scheme://host:port");
        return choice;
    }
    if (url.host().isEmpty()) {
        choice.error = QStringLiteral("it names no proxy host");
        return choice;
    }
    const int port = url.port(defaultPort);
    if (port < 1 || port > 65535) {
        choice.error = QStringLiteral("the port is not a number from 1 to 65535");
        return choice;
    }
    // An empty path or a lone "/" passes; anything longer is refused.
    if (url.path().size() > 1) {
        choice.error = QStringLiteral("a proxy URL has no path");
        return choice;
    }
    choice.proxy = QNetworkProxy(type, url.host(), quint16(port), url.userName(QUrl::FullyDecoded),
                                 url.password(QUrl::FullyDecoded));
    // socks5 clears host-name lookup so names are resolved locally; socks5h sets it so the proxy
    // resolves them. An HTTP proxy keeps Qt's defaults.
    if (scheme == QLatin1String("socks5"))
        choice.proxy.setCapabilities(choice.proxy.capabilities() &
                                     ~QNetworkProxy::HostNameLookupCapability);
    else if (type == QNetworkProxy::Socks5Proxy)
        choice.proxy.setCapabilities(choice.proxy.capabilities() |
                                     QNetworkProxy::HostNameLookupCapability);
    return choice;
}
