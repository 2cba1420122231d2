#include "sources/SourceListText.h"

#include "sources/SourceRules.h"
#include "sources/TextLines.h"

QString sourceListText(const QList<MonitoredSource>& sources) {
    QStringList lines;
    for (const MonitoredSource& s : sources)
        lines.append(s.sourceType + QLatin1Char('|') + s.instanceCode + QLatin1Char('|') + s.url +
                     QLatin1Char('|') + s.port);
    return lines.join(QLatin1Char('\n'));
}

std::optional<QList<MonitoredSource>>
parseSourceListText(const QString& text, const std::function<void(const QString&)>& showError) {
    QList<MonitoredSource> sources;
    const QStringList lines = splitAtLineBreaks(text);
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString lineNumber = QString::number(index + 1);
        const QString line = lines.at(index).trimmed();
        if (line.isEmpty())
            continue;

        QStringList fields = line.split(QLatin1Char('|'));
        if (fields.size() != 4) {
            showError(QStringLiteral("Line ") + lineNumber +
                      QStringLiteral(" is invalid. Expected: source_type|instance_label|url|port"));
            return std::nullopt;
        }
        for (QString& field : fields)
            field = field.trimmed();

        const SourceType* type = findSourceType(fields[0].toLower());
        if (!type) {
            showError(QStringLiteral("Line ") + lineNumber +
                      QStringLiteral(" has unsupported source type '") + fields[0] +
                      QStringLiteral("'. Use bimcloud_basic, bimcloud_local, or bimcloud_saas."));
            return std::nullopt;
        }

        MonitoredSource source;
        source.sourceType = type->key;
        source.instanceCode = fields[1].isEmpty() ? QStringLiteral("-") : fields[1];
        source.url = normalizeBaseURL(fields[2], type->defaultScheme);
        if (source.url.isEmpty()) {
            showError(QStringLiteral("Line ") + lineNumber + QStringLiteral(" has an empty URL."));
            return std::nullopt;
        }
        if (!type->usesPort)
            source.port = QStringLiteral("-");
        else if (fields[3].isEmpty() || fields[3] == QLatin1String("-"))
            source.port = type->defaultPort;
        else
            source.port = fields[3];

        if (const std::optional<QString> problem = sourceValidationProblem(source)) {
            showError(*problem);
            return std::nullopt;
        }
        sources.append(source);
    }
    return sources;
}

QString sourceListBase64(const QList<MonitoredSource>& sources) {
    return QString::fromLatin1(sourceListText(sources).toUtf8().toBase64());
}
