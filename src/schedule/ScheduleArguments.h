#pragma once

#include "sources/MonitoredSource.h"

#include <QList>
#include <QString>
#include <QStringList>

// The schedule helper's command lines; every value is one shellQuote word.
struct ScheduleRequest {
    QString hour, minute, interval;
    QString user, password, clientCode, sourcesBase64, token, ingestEndpoint;
};

QString timeOnlyHelperArguments(const QString& hour, const QString& minute,
                                const QString& interval);
QString fullHelperArguments(const ScheduleRequest& request);

// A count field: a whole decimal number with an optional sign; anything else,
// any number below 1, and a number too large for a 64-bit integer count as 0.
constexpr int maxSourceRowsPerType = 200;
int sourceCountFromField(const QString& field);

// The form rows asked for by the client details answers: fields 1 to 3 are the
// BIMcloud Basic, BIMcloud and BIMcloud SaaS counts.
QList<SourcePromptSpec> sourcePromptSpecsFromDetails(const QStringList& details);
