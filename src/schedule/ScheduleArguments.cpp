#include "schedule/ScheduleArguments.h"

#include "exec/ShellQuote.h"
#include "sources/SourceRules.h"

#include <QRegularExpression>

QString timeOnlyHelperArguments(const QString& hour, const QString& minute,
                                const QString& interval) {
    return QStringLiteral("--hour ") + shellQuote(hour) + QStringLiteral(" --minute ") +
           shellQuote(minute) + QStringLiteral(" --interval-hours ") + shellQuote(interval) +
           QStringLiteral(" --time-only");
}

QString fullHelperArguments(const ScheduleRequest& r) {
    return QStringLiteral("--hour ") + shellQuote(r.hour) + QStringLiteral(" --minute ") +
           shellQuote(r.minute) + QStringLiteral(" --interval-hours ") + shellQuote(r.interval) +
           QStringLiteral(" --bimcloud-user ") + shellQuote(r.user) +
           QStringLiteral(" --bimcloud-pass ") + shellQuote(r.password) +
           QStringLiteral(" --client-code ") + shellQuote(r.clientCode) +
           QStringLiteral(" --sources-b64 ") + shellQuote(r.sourcesBase64) +
           QStringLiteral(" --collector-token ") + shellQuote(r.token) +
           QStringLiteral(" --ingest-endpoint ") + shellQuote(r.ingestEndpoint);
}

int sourceCountFromField(const QString& field) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(field).hasMatch())
        return 0;
    bool ok = false;
    const qlonglong value = field.toLongLong(&ok);
    // A value too large for a 64-bit integer is no count at all.
    if (!ok || value < 1)
        return 0;
    // Each count becomes rows of one form; a count past any real fleet is
    // taken as that many rows at most, so a typo cannot build a form that
    // never finishes.
    return value > maxSourceRowsPerType ? maxSourceRowsPerType : int(value);
}

QList<SourcePromptSpec> sourcePromptSpecsFromDetails(const QStringList& details) {
    return buildSourcePromptSpecs(sourceCountFromField(details.value(1)),
                                  sourceCountFromField(details.value(2)),
                                  sourceCountFromField(details.value(3)));
}
