#pragma once

#include "sources/MonitoredSource.h"

#include <optional>

// The saved settings file ("full-last.env"): KEY='value' lines, every value one
// shellQuote word, so the shell reads each back exactly.
QString savedSettingsText(const QString& clientCode, const QString& username,
                          const QList<MonitoredSource>& sources);

// The value of one key, or nothing when the file cannot be read or lacks it.
std::optional<QString> envValue(const QString& path, const QString& key);

QString bimcloudKeychainAccount(const QString& clientCode);  // CODE@orbel-zevra-bimcloud-sources
QString collectorKeychainAccount(const QString& clientCode); // CODE@orbel-zevra-ingest
