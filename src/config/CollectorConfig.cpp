#include "config/CollectorConfig.h"
#include "platform/TraceCategories.h"

#include "config/ConfigFileRecord.h"
#include "config/Utf8File.h"
#include "sources/SourceSettings.h"

#include <QRegularExpression>

QString jsonStringLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '"':
            out += QLatin1String("\\\"");
            break;
        case '\\':
            out += QLatin1String("\\\\");
            break;
        case '\n':
            out += QLatin1String("\\n");
            break;
        case '\r':
            out += QLatin1String("\\r");
            break;
        case '\t':
            out += QLatin1String("\\t");
            break;
        case '\b':
            out += QLatin1String("\\b");
            break;
        case '\f':
            out += QLatin1String("\\f");
            break;
        default:
            if (c.unicode() < 0x20)
                out += QStringLiteral("\\u%1").arg(uint(c.unicode()), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += QLatin1Char('"');
    return out;
}

namespace {

// null for "-", a bare number for plain decimal digits without a leading
// zero, otherwise a JSON string.
QString portJson(const QString& port) {
    if (port == QLatin1String("-"))
        return QStringLiteral("null");
    bool digits = !port.isEmpty() && port.at(0) != QLatin1Char('0');
    for (const QChar c : port)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    return digits ? port : jsonStringLiteral(port);
}

// `indent"key": `
QString member(const char* indent, const QString& key) {
    return QLatin1String(indent) + jsonStringLiteral(key) + QStringLiteral(": ");
}

QString sourceObjectText(const QString& clientCode, const QString& username,
                         const MonitoredSource& s) {
    const QString client = jsonStringLiteral(clientCode);
    const QString next = QStringLiteral(",\n");
    return QStringLiteral("{\n") + member("  ", ConfigKey::sourceType) +
           jsonStringLiteral(s.sourceType) + next + member("  ", ConfigKey::clientCode) + client +
           next + member("  ", ConfigKey::clientName) + client + next +
           member("  ", ConfigKey::instanceCode) + jsonStringLiteral(s.instanceCode) + next +
           member("  ", ConfigKey::url) + jsonStringLiteral(s.url) + next +
           member("  ", ConfigKey::port) + portJson(s.port) + next +
           member("  ", ConfigKey::username) + jsonStringLiteral(username) + next +
           member("  ", ConfigKey::passwordEnv) +
           QStringLiteral("\"KELDRATH_CLIENT_BIMCLOUD_PASSWORD\"") + next +
           member("  ", ConfigKey::expectedCadenceHours) + QStringLiteral("24\n}");
}

} // namespace

QString collectorConfigText(const QString& clientCode, const QString& username,
                            const QList<MonitoredSource>& sources) {
    QStringList objects;
    for (const MonitoredSource& s : sources)
        objects.append(sourceObjectText(clientCode, username, s));
    return QStringLiteral("{\n") + member("  ", ConfigKey::ingest) + QStringLiteral("{\n") +
           member("    ", ConfigKey::endpoint) + jsonStringLiteral(defaultIngestEndpoint) +
           QStringLiteral(",\n") + member("    ", ConfigKey::tokenEnv) +
           QStringLiteral("\"ORBEL_ZEVRA_COLLECTOR_TOKEN\"\n") + QStringLiteral("  },\n") +
           member("  ", ConfigKey::sources) + QStringLiteral("[\n") + QStringLiteral("    ") +
           objects.join(QStringLiteral(",\n")) + QStringLiteral("\n") + QStringLiteral("  ]\n") +
           QStringLiteral("}");
}

namespace {

// No sources, with the reason in the developer trace.
QList<MonitoredSource> noSources(const QString& configPath, const char* why) {
    qCDebug(configTrace) << "configuration at" << configPath << why;
    return {};
}

// A number's own digits, not the rounded double ("1e+20").
QString sourcePort(const ConfigFileSource& entry) {
    if (!entry.port.value.isDouble())
        return entry.port.trimmed();
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
    return wholeNumber.match(entry.portDigits).hasMatch() ? entry.portDigits
                                                          : entry.port.value.toVariant().toString();
}

// A source of the list, or nothing when it has no type or URL.
std::optional<MonitoredSource> sourceOfEntry(const ConfigFileSource& entry) {
    MonitoredSource source;
    source.sourceType = entry.sourceType.trimmed();
    source.url = entry.url.trimmed();
    if (source.sourceType.isEmpty() || source.url.isEmpty())
        return std::nullopt;
    source.instanceCode = entry.instanceLabel();
    source.port = sourcePort(entry);
    if (source.port.isEmpty())
        source.port =
            source.sourceType == kBimcloudSaas ? QStringLiteral("-") : QStringLiteral("28000");
    return source;
}

} // namespace

QList<MonitoredSource> loadMonitoredSources(const QString& configPath) {
    const std::optional<ConfigFileRecord> record = readConfigFile(configPath);
    if (!record)
        return noSources(configPath, "is not a readable file");
    if (!record->isJsonObject())
        return noSources(configPath, "is not a JSON object");
    if (!record->sourcesIsArray)
        return noSources(configPath, "has no sources list");
    for (const ConfigFileSource& entry : record->sources)
        if (!entry.isObject)
            return {};

    QList<MonitoredSource> sources;
    for (const ConfigFileSource& entry : record->sources) {
        if (const std::optional<MonitoredSource> source = sourceOfEntry(entry))
            sources.append(*source);
    }
    return sources;
}

bool configContainsLocalSource(const QString& configPath) {
    const std::optional<QString> text = readUtf8File(configPath);
    return text && (text->contains(jsonStringLiteral(kBimcloudLocal)) ||
                    text->contains(jsonStringLiteral(kBimcloudBasic)));
}

bool configContainsHttpsIngest(const QString& configPath) {
    const std::optional<QString> text = readUtf8File(configPath);
    return text && text->contains(jsonStringLiteral(ConfigKey::ingest)) &&
           text->contains(jsonStringLiteral(ConfigKey::tokenEnv));
}
