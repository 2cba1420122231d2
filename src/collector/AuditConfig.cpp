/*
 * Turns a parsed configuration file into an AuditConfig, or into one line saying why it cannot be
 * used. readAuditConfig reads the file into a ConfigFileRecord, and auditConfigOf checks it in a
 * fixed order: JSON validity, the top-level object, the "ingest" object through readIngest, the
 * "sources" list, and then each source through readSource. The first failure ends the check, and
 * its reason becomes the error. Text fields are stored trimmed, except the user name, and a port
 * is parsed only for sources that are not SaaS.
 */
#include "collector/AuditConfig.h"

#include "sources/MonitoredSource.h"

namespace {

// A port written as a JSON number or as a decimal string; 0 when not a port.
int portValue(const QJsonValue& value) {
    // The range test comes before the cast, so int(d) never sees an out-of-range value; 8443.0
    // gives 8443, while 443.5 or 0 give 0.
    if (value.isDouble()) {
        const double d = value.toDouble();
        return d >= 1 && d <= 65535 && d == double(int(d)) ? int(d) : 0;
    }
    // The text is trimmed first, so " 443 " gives 443, while "443x" or "70000" give 0.
    if (value.isString()) {
        bool ok = false;
        const int p = value.toString().trimmed().toInt(&ok);
        return ok && p >= 1 && p <= 65535 ? p : 0;
    }
    // Booleans, null, arrays and objects are never a port.
    return 0;
}

ConfigReadResult failure(const QString& why) {
    return ConfigReadResult{std::nullopt, why};
}

QString quoted(const QString& key) {
    return QLatin1Char('"') + key + QLatin1Char('"');
}

// The endpoint and the token variable of "ingest"; the reason they are not
// usable, else "".
QString readIngest(const ConfigFileRecord& record, AuditConfig& config) {
    // Blank text counts as missing: a field that is absent, not a string, or only spaces gets the
    // "has no" message.
    if (!record.ingestIsObject)
        return QStringLiteral("the %1 object is missing").arg(quoted(ConfigKey::ingest));
    for (const ConfigField* field : {&record.endpoint, &record.tokenEnv}) {
        if (!field->isString() || field->trimmed().isEmpty())
            return QStringLiteral("%1 has no %2")
                .arg(quoted(ConfigKey::ingest), quoted(field->key));
    }
    const QString endpoint = record.endpoint.trimmed();
    // The endpoint is written before it is checked; on any failure auditConfigOf returns without
    // the config, so a rejected value never leaves this file.
    config.endpoint = QUrl(endpoint, QUrl::StrictMode);
    if (config.endpoint.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0)
        return QStringLiteral("the ingest endpoint must be an https:// URL, not ") + endpoint;
    if (!config.endpoint.isValid() || config.endpoint.host().isEmpty())
        return QStringLiteral("the ingest endpoint is not a valid URL: ") + endpoint;
    config.tokenEnv = record.tokenEnv.trimmed();
    return QString();
}

// What a source lacks: a key, or a string where one is due; "" when nothing.
QString missingSourceField(const ConfigFileSource& e) {
    // Presence is checked for every field before type, so a missing "username" is reported even
    // when "url" is a number.
    const ConfigField* const required[] = {&e.sourceType, &e.clientCode, &e.instanceCode,
                                           &e.url,        &e.port,       &e.username};
    for (const ConfigField* field : required) {
        if (!field->present())
            return QStringLiteral(" has no ") + quoted(field->key);
    }
    for (const ConfigField* field : required) {
        // The port is exempt here because portValue takes a number or a decimal string.
        if (field != &e.port && !field->isString())
            return QStringLiteral(": %1 is not a string").arg(quoted(field->key));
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
QString readSource(const ConfigFileSource& e, int n, AuditSource& s) {
    // n counts from 1, because the caller increments it first, so the first entry reads "source
    // 1".
    const QString where = QStringLiteral("source %1").arg(n);
    if (!e.isObject)
        return where + QStringLiteral(" is not a JSON object");
    if (const QString missing = missingSourceField(e); !missing.isEmpty())
        return where + missing;
    s.sourceType = e.sourceType.trimmed();
    s.clientCode = e.clientCode.trimmed();
    s.instanceCode = e.instanceLabel();
    s.url = e.url.trimmed();
    // Unlike the other fields, the user name is taken as written, without trimming.
    s.username = e.username.value.toString();
    s.passwordEnv = e.passwordEnv.trimmed();
    // The type is checked before the URL and the port, so an unknown type is the reason reported
    // even when those are bad too.
    if (!findSourceType(s.sourceType))
        return where + QStringLiteral(" has an unknown %1: ").arg(quoted(ConfigKey::sourceType)) +
               s.sourceType;
    if (!isHttpUrl(s.url))
        return where + QStringLiteral(" has no usable http:// or https:// URL: ") + s.url;
    // SaaS sources keep port 0; their "port" must still be present, but it is never parsed.
    if (!s.isSaas()) {
        s.port = portValue(e.port.value);
        if (s.port == 0)
            return where + QStringLiteral(" (%1) needs a %2 from 1 to 65535")
                               .arg(s.displayName(), quoted(ConfigKey::port));
    }
    return QString();
}

} // namespace

QUrl AuditSource::checkedUrl() const {
    // A positive port replaces any port written in the URL; with 0, the URL keeps its own.
    QUrl u(url);
    if (port > 0)
        u.setPort(port);
    return u;
}

QString AuditSource::displayName() const {
    return instanceCode == QLatin1String("-") ? QUrl(url).host() : instanceCode;
}

bool AuditSource::isSaas() const {
    // This is an exact, case-sensitive comparison.
    return sourceType == kBimcloudSaas;
}

ConfigReadResult auditConfigOf(const ConfigFileRecord& record) {
    if (record.parseError.error != QJsonParseError::NoError)
        return failure(QStringLiteral("not valid JSON (%1 at byte %2)")
                           .arg(record.parseError.errorString())
                           .arg(record.parseError.offset));
    if (!record.isObject)
        return failure(QStringLiteral("the top level is not a JSON object"));

    AuditConfig config;
    if (const QString why = readIngest(record, config); !why.isEmpty())
        return failure(why);

    if (!record.sourcesIsArray)
        return failure(QStringLiteral("the %1 list is missing").arg(quoted(ConfigKey::sources)));
    // An empty list is refused, so a successful result always has at least one source.
    if (record.sources.isEmpty())
        return failure(QStringLiteral("the %1 list is empty").arg(quoted(ConfigKey::sources)));

    int n = 0;
    // Sources are appended in file order, and only after each one passes.
    for (const ConfigFileSource& entry : record.sources) {
        AuditSource s;
        if (const QString why = readSource(entry, ++n, s); !why.isEmpty())
            return failure(why);
        config.sources << s;
    }
    // On success the error text is empty.
    return ConfigReadResult{config, QString()};
}

ConfigReadResult readAuditConfig(const QString& path) {
    // A regular file of a sane size only: a FIFO or a device at the path is
    // refused at once instead of blocking the run or filling its memory.
    QString whyNot;
    const std::optional<ConfigFileRecord> record = readConfigFile(path, &whyNot);
    if (!record)
        return failure(QStringLiteral("cannot be read (%1)").arg(whyNot));
    return auditConfigOf(*record);
}
