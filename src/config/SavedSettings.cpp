#include "config/SavedSettings.h"
#include "platform/TraceCategories.h"

#include "config/Utf8File.h"
#include "platform/ShellQuote.h"
#include "sources/SourceSettings.h"
#include "sources/TextLines.h"

QString bimcloudKeychainAccount(const QString& clientCode) {
    return clientCode + QStringLiteral("@orbel-zevra-bimcloud-sources");
}

QString collectorKeychainAccount(const QString& clientCode) {
    return clientCode + QStringLiteral("@orbel-zevra-ingest");
}

QString savedSettingsText(const QString& clientCode, const QString& username,
                          const QList<MonitoredSource>& sources) {
    const MonitoredSource first = sources.value(0);
    const std::pair<const char*, QString> entries[] = {
        {"SERVER_BASE_URL", first.url},
        {"SERVER_PORT", first.port},
        {"BIMCLOUD_USER", username},
        {"BIMCLOUD_KEYCHAIN_ACCOUNT", bimcloudKeychainAccount(clientCode)},
        {"COLLECTOR_KEYCHAIN_ACCOUNT", collectorKeychainAccount(clientCode)},
        {"INGEST_ENDPOINT", defaultIngestEndpoint},
        {"CLIENT_CODE", clientCode},
        {"INSTANCE_CODE", first.instanceCode},
    };
    QStringList lines;
    for (const auto& [key, value] : entries)
        lines.append(QLatin1String(key) + QLatin1Char('=') + shellQuote(value));
    return lines.join(QLatin1Char('\n'));
}

std::optional<QString> envValue(const QString& path, const QString& key) {
    const std::optional<QString> text = readUtf8File(path);
    if (!text) {
        qCDebug(configTrace) << "no readable UTF-8 settings file at" << path;
        return std::nullopt;
    }
    for (const QString& rawLine : splitAtLineBreaks(*text)) {
        const QString line = rawLine.trimmed();
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (line.isEmpty() || line.startsWith(QLatin1Char('#')) || equals < 0)
            continue;
        if (line.left(equals).trimmed() != key)
            continue;
        QString value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith(QLatin1Char('\'')) &&
            value.endsWith(QLatin1Char('\''))) {
            value = value.mid(1, value.size() - 2);
            value.replace(QLatin1String("'\\''"), QLatin1String("'"));
        }
        return value;
    }
    qCDebug(configTrace) << "no" << key << "in" << path;
    return std::nullopt;
}
