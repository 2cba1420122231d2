#include "collector/AuditConfig.h"

#include "platform/FileRead.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

bool isKnownType(const QString& type) {
    return type == QLatin1String("bimcloud_basic") || type == QLatin1String("bimcloud_local") ||
           type == QLatin1String("bimcloud_saas");
}

// A port written as a JSON number or as a decimal string; 0 when not a port.
int portValue(const QJsonValue& value) {
    if (value.isDouble()) {
        const double d = value.toDouble();
        return d >= 1 && d <= 65535 && d == double(int(d)) ? int(d) : 0;
    }
    if (value.isString()) {
        bool ok = false;
        const int p = value.toString().trimmed().toInt(&ok);
        return ok && p >= 1 && p <= 65535 ? p : 0;
    }
    return 0;
}

ConfigReadResult failure(const QString& why) {
    return ConfigReadResult{std::nullopt, why};
}

// The endpoint and the token variable of "ingest"; the reason they are not
// usable, else "".
QString readIngest(const QJsonObject& top, AuditConfig& config) {
    const QJsonValue ingest = top.value(QLatin1String("ingest"));
    if (!ingest.isObject())
        return QStringLiteral("the \"ingest\" object is missing");
    const QJsonValue endpoint = ingest.toObject().value(QLatin1String("endpoint"));
    const QJsonValue tokenEnv = ingest.toObject().value(QLatin1String("token_env"));
    if (!endpoint.isString() || endpoint.toString().trimmed().isEmpty())
        return QStringLiteral("\"ingest\" has no \"endpoint\"");
    if (!tokenEnv.isString() || tokenEnv.toString().trimmed().isEmpty())
        return QStringLiteral("\"ingest\" has no \"token_env\"");
    config.endpoint = QUrl(endpoint.toString().trimmed(), QUrl::StrictMode);
    if (config.endpoint.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the ingest endpoint must be an https:// URL, not ") +
               endpoint.toString().trimmed();
    if (!config.endpoint.isValid() || config.endpoint.host().isEmpty())
        return QStringLiteral("the ingest endpoint is not a valid URL: ") +
               endpoint.toString().trimmed();
    config.tokenEnv = tokenEnv.toString().trimmed();
    return QString();
}

// What a source object lacks: a key, or a string where one is due; "" when
// nothing.
QString missingSourceField(const QJsonObject& o) {
    for (const char* key :
         {"source_type", "client_code", "instance_code", "url", "port", "username"}) {
        if (!o.contains(QLatin1String(key)))
            return QStringLiteral(" has no \"%1\"").arg(QLatin1String(key));
    }
    for (const char* key : {"source_type", "client_code", "instance_code", "url", "username"}) {
        if (!o.value(QLatin1String(key)).isString())
            return QStringLiteral(": \"%1\" is not a string").arg(QLatin1String(key));
    }
    return QString();
}

bool isHttpUrl(const QString& text) {
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

// Source number n of the list; the reason it is not usable, else "".
QString readSource(const QJsonValue& element, int n, AuditSource& s) {
    const QString where = QStringLiteral("source %1").arg(n);
    if (!element.isObject())
        return where + QStringLiteral(" is not a JSON object");
    const QJsonObject o = element.toObject();
    if (const QString missing = missingSourceField(o); !missing.isEmpty())
        return where + missing;
    s.sourceType = o.value(QLatin1String("source_type")).toString().trimmed();
    s.clientCode = o.value(QLatin1String("client_code")).toString().trimmed();
    s.instanceCode = o.value(QLatin1String("instance_code")).toString().trimmed();
    if (s.instanceCode.isEmpty())
        s.instanceCode = QStringLiteral("-");
    s.url = o.value(QLatin1String("url")).toString().trimmed();
    s.username = o.value(QLatin1String("username")).toString();
    s.passwordEnv = o.value(QLatin1String("password_env")).toString().trimmed();
    if (!isKnownType(s.sourceType))
        return where + QStringLiteral(" has an unknown \"source_type\": ") + s.sourceType;
    if (!isHttpUrl(s.url))
        return where + QStringLiteral(" has no usable http:// or https:// URL: ") + s.url;
    if (!s.isSaas()) {
        s.port = portValue(o.value(QLatin1String("port")));
        if (s.port == 0)
            return where +
                   QStringLiteral(" (%1) needs a \"port\" from 1 to 65535").arg(s.displayName());
    }
    return QString();
}

} // namespace

QUrl AuditSource::checkedUrl() const {
    QUrl u(url);
    if (port > 0)
        u.setPort(port);
    return u;
}

QString AuditSource::displayName() const {
    return instanceCode == QLatin1String("-") ? QUrl(url).host() : instanceCode;
}

ConfigReadResult parseAuditConfig(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return failure(QStringLiteral("not valid JSON (%1 at byte %2)")
                           .arg(parseError.errorString())
                           .arg(parseError.offset));
    if (!doc.isObject())
        return failure(QStringLiteral("the top level is not a JSON object"));
    const QJsonObject top = doc.object();

    AuditConfig config;
    if (const QString why = readIngest(top, config); !why.isEmpty())
        return failure(why);

    const QJsonValue sources = top.value(QLatin1String("sources"));
    if (!sources.isArray())
        return failure(QStringLiteral("the \"sources\" list is missing"));
    if (sources.toArray().isEmpty())
        return failure(QStringLiteral("the \"sources\" list is empty"));

    int n = 0;
    for (const QJsonValue element : sources.toArray()) {
        AuditSource s;
        if (const QString why = readSource(element, ++n, s); !why.isEmpty())
            return failure(why);
        config.sources << s;
    }
    return ConfigReadResult{config, QString()};
}

ConfigReadResult readAuditConfig(const QString& path) {
    // A regular file of a sane size only: a FIFO or a device at the path is
    // refused at once instead of blocking the run or filling its memory.
    QString whyNot;
    const std::optional<QByteArray> bytes = readRegularFile(path, maxReadableFileBytes, &whyNot);
    if (!bytes)
        return failure(QStringLiteral("cannot be read (%1)").arg(whyNot));
    return parseAuditConfig(*bytes);
}
