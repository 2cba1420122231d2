#include "sources/SourceRules.h"

#include "sources/SourceSettings.h"

#include <QUrl>

QList<SourcePromptSpec> buildSourcePromptSpecs(int bcbCount, int bcCount, int bcsCount) {
    QList<SourcePromptSpec> specs;
    const struct {
        const QString& key;
        int count;
    } rows[] = {{kBimcloudBasic, bcbCount}, {kBimcloudLocal, bcCount}, {kBimcloudSaas, bcsCount}};
    for (const auto& row : rows) {
        const SourceType* type = findSourceType(row.key);
        for (int ordinal = 1; ordinal <= row.count; ++ordinal)
            specs.append({type->key, type->shortLabel, type->defaultPort, ordinal, row.count});
    }
    return specs;
}

QString normalizeBaseURL(const QString& text, const QString& defaultScheme) {
    QString url = text.trimmed();
    while (url.endsWith(QLatin1Char('/')))
        url.chop(1);
    if (url.isEmpty())
        return url;
    if (url.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
        url.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
        return url;
    return defaultScheme + QLatin1String("://") + url;
}

namespace {

// The host as it appears in the text: the authority after "scheme://" without
// user information, port and IPv6 brackets. Only a guess at the span; the
// caller checks it against the parsed host.
QString writtenHostSpan(const QString& url) {
    const qsizetype colon = url.indexOf(QLatin1Char(':'));
    if (colon < 0 || url.mid(colon + 1, 2) != QLatin1String("//"))
        return {};
    const qsizetype start = colon + 3;
    qsizetype end = start;
    while (end < url.size() && !QStringView(u"/?#").contains(url.at(end)))
        ++end;
    QString authority = url.mid(start, end - start);
    authority = authority.mid(authority.lastIndexOf(QLatin1Char('@')) + 1);
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return close < 0 ? QString() : authority.mid(1, close - 1);
    }
    const qsizetype portColon = authority.lastIndexOf(QLatin1Char(':'));
    return portColon < 0 ? authority : authority.left(portColon);
}

} // namespace

std::optional<QString> hostForSource(const MonitoredSource& source) {
    const QUrl url(source.url, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString parsed = url.host(QUrl::FullyEncoded);
    if (parsed.isEmpty())
        return std::nullopt;
    // The URL type rewrites the host (lower case, IPv4 shorthand such as 127.1
    // spelled out); give back the written span whenever it names the same host.
    const QString written = writtenHostSpan(source.url);
    if (!written.isEmpty()) {
        const QString alone = written.contains(QLatin1Char(':'))
                                  ? QLatin1Char('[') + written + QLatin1Char(']')
                                  : written;
        const QUrl writtenUrl(QStringLiteral("http://") + alone, QUrl::StrictMode);
        if (writtenUrl.isValid() && writtenUrl.host(QUrl::FullyEncoded) == parsed)
            return written;
    }
    return url.host(QUrl::FullyDecoded);
}

namespace {

// Characters the one-line-per-source text uses as separators: "|" between the
// fields and every line break between the sources.
bool holdsSeparator(const QString& value) {
    for (const QChar c : value) {
        switch (c.unicode()) {
        case '|':
        case '\n':
        case '\v':
        case '\f':
        case '\r':
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            break;
        }
    }
    return false;
}

} // namespace

std::optional<QString> sourceValidationProblem(const MonitoredSource& source) {
    // Every source travels as one line of the source list text, so none of its
    // fields may hold that text's separators.
    if (holdsSeparator(source.instanceCode))
        return QStringLiteral("The label ") + source.instanceCode +
               QStringLiteral(" contains \"|\" or a line break. A label cannot hold these "
                              "characters; remove them from the label.");
    if (holdsSeparator(source.url))
        return QStringLiteral("The URL for ") + source.instanceCode +
               QStringLiteral(" contains \"|\" or a line break. Enter the URL on one line, for "
                              "example http://") +
               exampleSelfHostedHost + QStringLiteral(".");
    if (holdsSeparator(source.port))
        return QStringLiteral("The port for ") + source.instanceCode +
               QStringLiteral(" contains \"|\" or a line break. Enter the port number only, for "
                              "example 28000.");
    const std::optional<QString> host = hostForSource(source);
    if (!host)
        return QStringLiteral("Could not parse the URL for ") + source.instanceCode +
               QStringLiteral(". Include the full host and protocol, for example ") +
               exampleTenantUrl() + QStringLiteral(" or http://") + exampleSelfHostedHost +
               QStringLiteral(".");
    const bool tenantHost = host->toLower().endsWith(saasTenantHostSuffix);
    if (source.sourceType == kBimcloudSaas) {
        if (tenantHost)
            return std::nullopt;
        return QStringLiteral("BIMcloud SaaS must use the tenant URL, for example ") +
               exampleTenantUrl() + QStringLiteral(". The value for ") + source.instanceCode +
               QStringLiteral(" is ") + source.url + QStringLiteral(".");
    }
    if (!tenantHost)
        return std::nullopt;
    return source.instanceCode +
           QStringLiteral(" looks like a BIMcloud SaaS tenant URL. Select it as BC SaaS, not as a "
                          "local BIMcloud or BIMcloud Basic source.");
}
