#pragma once

#include <QString>

// Values this product chooses for itself, kept in one place.

// Lower-case host suffix of BIMcloud SaaS tenants (https://NAME.bimcloud.com).
inline const QString saasTenantHostSuffix = QStringLiteral(".bimcloud.com");
// Host used only in examples of a self-hosted server URL.
inline const QString exampleSelfHostedHost = QStringLiteral("bimcloud.example.com");
// Where the collector sends audit data.
inline const QString defaultIngestEndpoint =
    QStringLiteral("https://portal.orbel.example/wp-json/orbel-zevra/v1/audits");

inline QString exampleTenantUrl() {
    return QStringLiteral("https://tenant") + saasTenantHostSuffix;
}

// The BIMcloud user and password of a configuration without local sources.
inline const QString noLocalSourceUser = QStringLiteral("graphisoft-id");
inline const QString noLocalSourcePassword = QStringLiteral("-");
