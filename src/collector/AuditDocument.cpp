/*
 * Serialises one audit run and its per-source results as compact JSON, and derives the
 * Idempotency-Key sent with those bytes. idempotencyKeyOf parses the bytes back to find
 * "audit_id"; when that is unusable it hashes the bytes instead.
 */
#include "collector/AuditDocument.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>

QByteArray auditDocument(const AuditRun& run, const QList<SourceResult>& results) {
    QJsonArray sources;
    // Records keep the order of results.
    for (const SourceResult& r : results)
        sources.append(sourceRecordJson(r));
    QJsonObject doc{
        {QStringLiteral("schema_version"), auditSchemaVersion},
        {QStringLiteral("collector_version"), QStringLiteral(ORBEL_VERSION)},
        {QStringLiteral("audit_id"), run.auditId.toString(QUuid::WithoutBraces)},
        {QStringLiteral("client_code"), run.clientCode},
        {QStringLiteral("host_name"), run.hostName},
        {QStringLiteral("started_at"), run.startedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("finished_at"), run.finishedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("complete"), run.interruptedBy.isEmpty()},
        {QStringLiteral("scope"),
         QStringLiteral("external checks from this machine: DNS, TCP connect, TLS, HTTP base URL; "
                        "manager API sign-in and audit of local sources")},
        {QStringLiteral("sources"), sources},
    };
    // "interrupted_by" is present exactly when "complete" is false.
    if (!run.interruptedBy.isEmpty())
        doc.insert(QStringLiteral("interrupted_by"), run.interruptedBy);
    // These compact bytes are the ones idempotencyKeyOf hashes when there is no usable id.
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}

QByteArray idempotencyKeyOf(const QByteArray& audit) {
    // Only a well-formed UUID goes into the header, written the one way.
    const QJsonValue id = QJsonDocument::fromJson(audit).object().value(QLatin1String("audit_id"));
    const QUuid uuid = QUuid::fromString(id.toString());
    // Braced and unbraced ids both parse, and the key is always written unbraced.
    if (id.isString() && !uuid.isNull())
        return uuid.toByteArray(QUuid::WithoutBraces);
    const QByteArray hash = QCryptographicHash::hash(audit, QCryptographicHash::Sha256);
    // The first 16 digest bytes are used as they are, so the same bytes always give the same key.
    return QUuid::fromRfc4122(hash.left(16)).toByteArray(QUuid::WithoutBraces);
}
