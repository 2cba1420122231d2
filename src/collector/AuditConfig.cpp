#include "collector/AuditConfig.h"

#include <QFile>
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
    const QJsonValue ingest = top.value(QLatin1String("ingest"));
    if (!ingest.isObject())
        return failure(QStringLiteral("the \"ingest\" object is missing"));
    const QJsonValue endpoint = ingest.toObject().value(QLatin1String("endpoint"));
    const QJsonValue tokenEnv = ingest.toObject().value(QLatin1String("token_env"));
    if (!endpoint.isString() || endpoint.toString().trimmed().isEmpty())
        return failure(QStringLiteral("\"ingest\" has no \"endpoint\""));
    if (!tokenEnv.isString() || tokenEnv.toString().trimmed().isEmpty())
        return failure(QStringLiteral("\"ingest\" has no \"token_env\""));
    config.endpoint = QUrl(endpoint.toString().trimmed(), QUrl::StrictMode);
    if (config.endpoint.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return failure(QStringLiteral("the ingest endpoint must be an https:// URL, not ") +
                       endpoint.toString().trimmed());
    if (!config.endpoint.isValid() || config.endpoint.host().isEmpty())
        return failure(QStringLiteral("the ingest endpoint is not a valid URL: ") +
                       endpoint.toString().trimmed());
    config.tokenEnv = tokenEnv.toString().trimmed();

    const QJsonValue sources = top.value(QLatin1String("sources"));
    if (!sources.isArray())
        return failure(QStringLiteral("the \"sources\" list is missing"));
    if (sources.toArray().isEmpty())
        return failure(QStringLiteral("the \"sources\" list is empty"));

    int n = 0;
    for (const QJsonValue& element : sources.toArray()) {
        ++n;
        const QString where = QStringLiteral("source %1").arg(n);
        if (!element.isObject())
            return failure(where + QStringLiteral(" is not a JSON object"));
        const QJsonObject o = element.toObject();
        for (const char* key :
             {"source_type", "client_code", "instance_code", "url", "port", "username"}) {
            if (!o.contains(QLatin1String(key)))
                return failure(where + QStringLiteral(" has no \"%1\"").arg(QLatin1String(key)));
        }
        for (const char* key : {"source_type", "client_code", "instance_code", "url", "username"}) {
            if (!o.value(QLatin1String(key)).isString())
                return failure(where +
                               QStringLiteral(": \"%1\" is not a string").arg(QLatin1String(key)));
        }
        AuditSource s;
        s.sourceType = o.value(QLatin1String("source_type")).toString().trimmed();
        s.clientCode = o.value(QLatin1String("client_code")).toString().trimmed();
        s.instanceCode = o.value(QLatin1String("instance_code")).toString().trimmed();
        if (s.instanceCode.isEmpty())
            s.instanceCode = QStringLiteral("-");
        s.url = o.value(QLatin1String("url")).toString().trimmed();
        s.username = o.value(QLatin1String("username")).toString();
        if (!isKnownType(s.sourceType))
            return failure(where + QStringLiteral(" has an unknown \"source_type\": ") +
                           s.sourceType);
        const QUrl url(s.url, QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        if (!url.isValid() || url.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
            return failure(where + QStringLiteral(" has no usable http:// or https:// URL: ") +
                           s.url);
        if (!s.isSaas()) {
            s.port = portValue(o.value(QLatin1String("port")));
            if (s.port == 0)
                return failure(
                    where +
                    QStringLiteral(" (%1) needs a \"port\" from 1 to 65535").arg(s.displayName()));
        }
        config.sources << s;
    }
    return ConfigReadResult{config, QString()};
}

ConfigReadResult readAuditConfig(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return failure(QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    return parseAuditConfig(file.readAll());
}
