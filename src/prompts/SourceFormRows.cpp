#include "prompts/SourceFormRows.h"
#include "sources/SourceRules.h"

#include <QHash>

QList<std::optional<MonitoredSource>> prefillSourcesForRows(const QList<SourcePromptSpec>& specs,
                                                            const QList<MonitoredSource>& initial) {
    QHash<QString, QList<MonitoredSource>> byType;
    for (const MonitoredSource& source : initial)
        byType[source.sourceType].append(source);
    QHash<QString, int> used;
    QList<std::optional<MonitoredSource>> result;
    for (const SourcePromptSpec& spec : specs) {
        const int k = used[spec.sourceType]++;
        const QList<MonitoredSource> group = byType.value(spec.sourceType);
        result.append(k < group.size() ? std::optional(group.at(k)) : std::nullopt);
    }
    return result;
}

std::optional<MonitoredSource> sourceFromRow(const SourcePromptSpec& spec, const QString& label,
                                             const QString& url, const QString& port) {
    const bool saas = spec.sourceType == kBimcloudSaas;
    const QString trimmedLabel = label.trimmed();
    const QString normalisedUrl =
        normalizeBaseURL(url, saas ? QStringLiteral("https") : QStringLiteral("http"));
    QString rowPort = QStringLiteral("-");
    if (!saas) {
        rowPort = port.trimmed();
        if (rowPort.isEmpty())
            rowPort = spec.defaultPort;
    }
    if (normalisedUrl.isEmpty())
        return std::nullopt;
    return MonitoredSource{spec.sourceType,
                           trimmedLabel.isEmpty() ? QStringLiteral("-") : trimmedLabel,
                           normalisedUrl, rowPort};
}
