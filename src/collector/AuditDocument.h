#pragma once

#include "collector/SourceResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QUuid>

inline constexpr int auditSchemaVersion = 2;

struct AuditRun {
    QUuid auditId; // new for each audit; the ingest drops repeats of it
    QString clientCode;
    QString hostName;
    QDateTime startedAt;
    QDateTime finishedAt;
    // Empty when every check ran to its end; else what cut the run:
    // "deadline", "SIGTERM", "SIGINT" or "SIGHUP".
    QString interruptedBy;
};

// The audit document that is delivered (and spooled): schema and collector
// versions, the audit's id, client code, this machine's host name, start and
// end in UTC, whether the run completed its checks, and one record per source,
// in the order of the configuration.
QByteArray auditDocument(const AuditRun& run, const QList<SourceResult>& results);

// The Idempotency-Key sent with every attempt of an audit document: its
// "audit_id", or for a document without a usable one (spooled by an older
// collector) a UUID made of the first 16 bytes of the SHA-256 of its bytes, so
// that it is the same on every run.
QByteArray idempotencyKeyOf(const QByteArray& audit);
