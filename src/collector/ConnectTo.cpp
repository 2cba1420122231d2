/*
 * Parses the text form of the connect-to map and answers lookups in it. parse splits the text at
 * commas and each entry at '=', turns both sides into endpoints with endpointOf, requires a host
 * name on the left and a loopback address on the right, and stores the target under the lower-case
 * key "host:port". target builds the same key to find an entry. One bad entry fails the whole map.
 */
#include "collector/ConnectTo.h"

#include <QHostAddress>
#include <QRegularExpression>

namespace {

std::optional<quint16> portOf(const QString& text) {
    // One to five plain digits, so toInt cannot overflow; the range check then drops 0 and values
    // such as 99999.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,5}$"));
    if (!digits.match(text).hasMatch())
        return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

// "HOST:PORT" split at its last colon; HOST without brackets.
std::optional<ConnectEndpoint> endpointOf(const QString& text) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    // -1 (no colon) and 0 (empty host, as in ":443") both fail.
    if (colon <= 0)
        return std::nullopt;
    const std::optional<quint16> port = portOf(text.mid(colon + 1));
    if (!port)
        return std::nullopt;
    QString host = text.left(colon);
    // "[::1]:8443" splits at its last colon into "[::1]" and 8443, and the host becomes "::1".
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    return ConnectEndpoint{host.toLower(), *port};
}

bool isHostName(const QString& host) {
    static const QRegularExpression name(
        QStringLiteral("^[a-z0-9]([a-z0-9-]{0,62}\\.)*[a-z0-9-]{1,63}$"));
    return host.size() <= 253 && name.match(host).hasMatch();
}

bool isLoopbackAddress(const QString& address) {
    const QHostAddress parsed(address);
    return !parsed.isNull() && parsed.isLoopback() &&
           parsed.protocol() != QAbstractSocket::UnknownNetworkLayerProtocol;
}

} // namespace

std::optional<ConnectToMap> ConnectToMap::parse(const QString& text, QString* error) {
    ConnectToMap map;
    // An unset or empty variable gives an empty map, and a trailing comma is ignored.
    const QStringList entries = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // An entry without exactly one '=' has no two sides and fails as malformed. The reported
        // number counts from 1.
        const QStringList sides = entries.at(i).trimmed().split(QLatin1Char('='));
        const std::optional<ConnectEndpoint> from =
            sides.size() == 2 ? endpointOf(sides.at(0)) : std::nullopt;
        const std::optional<ConnectEndpoint> to =
            sides.size() == 2 ? endpointOf(sides.at(1)) : std::nullopt;
        if (!from || !to || !isHostName(from->host)) {
            *error = QStringLiteral("connect-to entry %1 is not HOST:PORT=ADDRESS:PORT").arg(i + 1);
            return std::nullopt;
        }
        if (!isLoopbackAddress(to->host)) {
            *error = QStringLiteral("connect-to entry %1 leads off this machine").arg(i + 1);
            return std::nullopt;
        }
        // A later entry for the same host and port replaces an earlier one.
        map.entries_.insert(from->host + QLatin1Char(':') + QString::number(from->port), *to);
    }
    return map;
}

ConnectEndpoint ConnectToMap::target(const QString& host, quint16 port) const {
    // The key is lower-cased, so "Tenant.Example" finds its entry. An unmapped host comes back as
    // given, with its case kept.
    return entries_.value(host.toLower() + QLatin1Char(':') + QString::number(port),
                          ConnectEndpoint{host, port});
}
