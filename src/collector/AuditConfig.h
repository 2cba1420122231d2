#pragma once

#include "config/ConfigFileRecord.h"

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// One monitored source as the collector audits it: its view of a source of
// full-config.json (ConfigFileRecord), checked, with the collector's own
// messages.
struct AuditSource {
    QString sourceType; // "bimcloud_basic", "bimcloud_local" or "bimcloud_saas"
    QString clientCode;
    QString instanceCode; // "-" when the source has no label
    QString url;          // as configured
    int port = 0;         // 0 for a BIMcloud SaaS source: the tenant URL alone decides
    QString username;
    QString passwordEnv; // the variable that holds the password; empty when none is named

    bool isSaas() const;
    // The URL that is checked: the configured URL with the source's port.
    QUrl checkedUrl() const;
    // The name printed before each of the source's lines.
    QString displayName() const;
};

struct AuditConfig {
    QUrl endpoint;
    QString tokenEnv;
    QList<AuditSource> sources;
};

struct ConfigReadResult {
    std::optional<AuditConfig> config;
    QString error; // what is wrong, when config is none
};

// Checks a collector configuration file: every key the audit needs must be
// present with a usable value, and the ingest endpoint must be HTTPS.
ConfigReadResult auditConfigOf(const ConfigFileRecord& record);
ConfigReadResult readAuditConfig(const QString& path);
