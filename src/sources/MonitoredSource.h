#pragma once

#include <QList>
#include <QString>

// One monitored BIMcloud server or SaaS tenant.
struct MonitoredSource {
    QString sourceType;   // "bimcloud_basic", "bimcloud_local" or "bimcloud_saas"
    QString instanceCode; // the user's label; "-" when none was given
    QString url;          // normalised base URL: a scheme, no trailing "/"
    QString port;         // decimal text; "-" for a SaaS tenant

    bool operator==(const MonitoredSource&) const = default;
};

// One row of the sources form.
struct SourcePromptSpec {
    QString sourceType;
    QString displayType; // "BCB", "BC" or "BC SaaS"
    QString defaultPort; // "28000", or "-" for SaaS
    int ordinal = 0;     // 1-based among the rows of the same type
    int total = 0;       // rows of this type

    bool operator==(const SourcePromptSpec&) const = default;
};

// The one description of the three source types.
struct SourceType {
    QString key;
    QString summaryName; // as shown in summaries
    QString shortLabel;  // displayType of form rows
    QString defaultPort;
    bool usesPort;
    QString defaultScheme; // what normalizeBaseURL puts in front of a bare host
    bool isSaasTenant;     // host must end with the SaaS tenant suffix (else must not)
};

const QList<SourceType>& sourceTypes();
// The type with this exact key, or nullptr.
const SourceType* findSourceType(const QString& key);
// "bimcloud_basic" and "bimcloud_local": servers reached directly at a host and port.
bool isLocalSourceType(const QString& key);
bool hasLocalSource(const QList<MonitoredSource>& sources);
// The name of a type in summaries; an unknown key is shown as itself.
QString sourceTypeSummaryName(const QString& key);

inline const QString kBimcloudBasic = QStringLiteral("bimcloud_basic");
inline const QString kBimcloudLocal = QStringLiteral("bimcloud_local");
inline const QString kBimcloudSaas = QStringLiteral("bimcloud_saas");
