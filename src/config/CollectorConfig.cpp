#include "config/CollectorConfig.h"
#include "platform/TraceCategories.h"

#include "config/JsonPortTexts.h"
#include "config/Utf8File.h"
#include "sources/SourceSettings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

QString sourceObjectText(const QString& clientCode, const QString& username,
                         const MonitoredSource& s) {
    const QString client = jsonStringLiteral(clientCode);
    return QStringLiteral("{\n") + QStringLiteral("  \"source_type\": ") +
           jsonStringLiteral(s.sourceType) + QStringLiteral(",\n") +
           QStringLiteral("  \"client_code\": ") + client + QStringLiteral(",\n") +
           QStringLiteral("  \"client_name\": ") + client + QStringLiteral(",\n") +
           QStringLiteral("  \"instance_code\": ") + jsonStringLiteral(s.instanceCode) +
           QStringLiteral(",\n") + QStringLiteral("  \"url\": ") + jsonStringLiteral(s.url) +
           QStringLiteral(",\n") + QStringLiteral("  \"port\": ") + portJson(s.port) +
           QStringLiteral(",\n") + QStringLiteral("  \"username\": ") +
           jsonStringLiteral(username) + QStringLiteral(",\n") +
           QStringLiteral("  \"password_env\": \"KELDRATH_CLIENT_BIMCLOUD_PASSWORD\",\n") +
           QStringLiteral("  \"expected_cadence_hours\": 24\n") + QStringLiteral("}");
}

QString trimmedString(const QJsonValue& value) {
    return value.isString() ? value.toString().trimmed() : QString();
}

} // namespace

QString collectorConfigText(const QString& clientCode, const QString& username,
                            const QList<MonitoredSource>& sources) {
    QStringList objects;
    for (const MonitoredSource& s : sources)
        objects.append(sourceObjectText(clientCode, username, s));
    return QStringLiteral("{\n") + QStringLiteral("  \"ingest\": {\n") +
           QStringLiteral("    \"endpoint\": ") + jsonStringLiteral(defaultIngestEndpoint) +
           QStringLiteral(",\n") +
           QStringLiteral("    \"token_env\": \"ORBEL_ZEVRA_COLLECTOR_TOKEN\"\n") +
           QStringLiteral("  },\n") + QStringLiteral("  \"sources\": [\n") +
           QStringLiteral("    ") + objects.join(QStringLiteral(",\n")) + QStringLiteral("\n") +
           QStringLiteral("  ]\n") + QStringLiteral("}");
}

namespace {

// No sources, with the reason in the developer trace.
QList<MonitoredSource> noSources(const QString& configPath, const char* why) {
    qCDebug(configTrace) << "configuration at" << configPath << why;
    return {};
}

// The port numbers of the sources as the file writes them, found only when
// one is asked for.
class WrittenPorts {
  public:
    explicit WrittenPorts(const QByteArray& json) : json_(json) {}
    QString of(qsizetype index) {
        if (!found_) {
            ports_ = writtenSourcePortNumbers(json_);
            found_ = true;
        }
        return ports_.value(index);
    }

  private:
    const QByteArray& json_;
    QHash<qsizetype, QString> ports_;
    bool found_ = false;
};

// A number's own digits, not the rounded double ("1e+20").
QString sourcePort(const QJsonValue& port, qsizetype index, WrittenPorts& written) {
    if (!port.isDouble())
        return trimmedString(port);
    static const QRegularExpression wholeNumber(QStringLiteral("^-?[0-9]+$"));
    const QString text = written.of(index);
    return wholeNumber.match(text).hasMatch() ? text : port.toVariant().toString();
}

// Source number `index` of the list, or nothing when it has no type or URL.
std::optional<MonitoredSource> sourceOfObject(const QJsonObject& object, qsizetype index,
                                              WrittenPorts& written) {
    MonitoredSource source;
    source.sourceType = trimmedString(object.value(QLatin1String("source_type")));
    source.url = trimmedString(object.value(QLatin1String("url")));
    if (source.sourceType.isEmpty() || source.url.isEmpty())
        return std::nullopt;
    source.instanceCode = trimmedString(object.value(QLatin1String("instance_code")));
    if (source.instanceCode.isEmpty())
        source.instanceCode = QStringLiteral("-");
    source.port = sourcePort(object.value(QLatin1String("port")), index, written);
    if (source.port.isEmpty())
        source.port =
            source.sourceType == kBimcloudSaas ? QStringLiteral("-") : QStringLiteral("28000");
    return source;
}

} // namespace

QList<MonitoredSource> loadMonitoredSources(const QString& configPath) {
    const std::optional<QByteArray> bytes = readFileBytes(configPath);
    if (!bytes)
        return noSources(configPath, "is not a readable file");
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return noSources(configPath, "is not a JSON object");
    const QJsonValue sourcesValue = document.object().value(QLatin1String("sources"));
    if (!sourcesValue.isArray())
        return noSources(configPath, "has no sources list");
    const QJsonArray elements = sourcesValue.toArray();
    for (const QJsonValue element : elements)
        if (!element.isObject())
            return {};

    WrittenPorts written(*bytes);
    QList<MonitoredSource> sources;
    for (qsizetype index = 0; index < elements.size(); ++index) {
        if (const std::optional<MonitoredSource> source =
                sourceOfObject(elements.at(index).toObject(), index, written))
            sources.append(*source);
    }
    return sources;
}

bool configContainsLocalSource(const QString& configPath) {
    const std::optional<QString> text = readUtf8File(configPath);
    return text && (text->contains(QLatin1String("\"bimcloud_local\"")) ||
                    text->contains(QLatin1String("\"bimcloud_basic\"")));
}

bool configContainsHttpsIngest(const QString& configPath) {
    const std::optional<QString> text = readUtf8File(configPath);
    return text && text->contains(QLatin1String("\"ingest\"")) &&
           text->contains(QLatin1String("\"token_env\""));
}
