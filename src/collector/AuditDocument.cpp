#include "collector/AuditDocument.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray auditDocument(const AuditRun& run, const QList<SourceResult>& results) {
    QJsonArray sources;
    for (const SourceResult& r : results)
        sources.append(sourceRecordJson(r));
    const QJsonObject doc{
        {QStringLiteral("schema_version"), auditSchemaVersion},
        {QStringLiteral("collector_version"), QStringLiteral(ORBEL_VERSION)},
        {QStringLiteral("client_code"), run.clientCode},
        {QStringLiteral("host_name"), run.hostName},
        {QStringLiteral("started_at"), run.startedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("finished_at"), run.finishedAt.toUTC().toString(Qt::ISODateWithMs)},
        {QStringLiteral("scope"),
         QStringLiteral("external checks from this machine: DNS, TCP connect, TLS, HTTP base URL")},
        {QStringLiteral("sources"), sources},
    };
    return QJsonDocument(doc).toJson(QJsonDocument::Compact);
}
