#pragma once

#include "collector/SourceResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>

inline constexpr int auditSchemaVersion = 1;

struct AuditRun {
    QString clientCode;
    QString hostName;
    QDateTime startedAt;
    QDateTime finishedAt;
};

// The audit document that is delivered (and spooled): schema and collector
// versions, client code, this machine's host name, start and end in UTC, and
// one record per source, in the order of the configuration.
QByteArray auditDocument(const AuditRun& run, const QList<SourceResult>& results);
