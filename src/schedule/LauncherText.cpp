#include "platform/ShellQuote.h"
#include "schedule/ScheduleFileTexts.h"
#include "schedule/ScheduleWords.h"

#include <QHash>
#include <QRegularExpression>

std::optional<QString> launcherText(const QString& templateText, const LauncherValues& values,
                                    QString* error) {
    const QHash<QString, QString> words = {
        {QStringLiteral("SECURITY_WORD"), shellQuote(values.security)},
        {QStringLiteral("KEYCHAIN_WORD"), shellQuote(values.keychain)},
        {QStringLiteral("CONFIG_WORD"), shellQuote(values.config)},
        {QStringLiteral("COLLECTOR_WORD"), shellQuote(values.collector)},
        {QStringLiteral("RUN_RECORD_WORD"), shellQuote(values.runRecord)},
        {QStringLiteral("LOG_WORD"), shellQuote(values.boundedLog)},
        {QStringLiteral("BIMCLOUD_ACCOUNT_WORD"), shellQuote(values.bimcloudAccount)},
        {QStringLiteral("COLLECTOR_ACCOUNT_WORD"), shellQuote(values.collectorAccount)},
        {QStringLiteral("BIMCLOUD_SERVICE_WORD"), shellQuote(values.bimcloudService)},
        {QStringLiteral("INGEST_SERVICE_WORD"), shellQuote(values.ingestService)},
        {QStringLiteral("RUN_LIMIT"), QString::number(values.runLimit)},
        {QStringLiteral("KILL_GRACE"), QString::number(values.killGrace)},
        {QStringLiteral("RUN_LIMIT_TEXT"), durationText(values.runLimit)},
        {QStringLiteral("KILL_GRACE_TEXT"), durationText(values.killGrace)},
    };
    static const QRegularExpression placeholder(QStringLiteral("@([A-Z_]+)@"));
    QString text;
    qsizetype copied = 0;
    for (const QRegularExpressionMatch& match : placeholder.globalMatch(templateText)) {
        const auto word = words.constFind(match.captured(1));
        if (word == words.cend()) {
            *error = QStringLiteral("the launcher's template holds the unknown placeholder ") +
                     match.captured(0);
            return std::nullopt;
        }
        text += QStringView(templateText).mid(copied, match.capturedStart() - copied);
        text += *word;
        copied = match.capturedEnd();
    }
    text += QStringView(templateText).mid(copied);
    return text;
}
