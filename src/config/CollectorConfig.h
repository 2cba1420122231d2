#pragma once

#include "sources/MonitoredSource.h"

// The collector configuration file ("full-config.json"), written byte for byte
// in its fixed layout.
QString collectorConfigText(const QString& clientCode, const QString& username,
                            const QList<MonitoredSource>& sources);

// The sources of a configuration file; empty when nothing usable is found.
QList<MonitoredSource> loadMonitoredSources(const QString& configPath);

// Quick text tests of a configuration file (false when it cannot be read).
bool configContainsLocalSource(const QString& configPath);
bool configContainsHttpsIngest(const QString& configPath);

// A JSON string literal (quotes included) of a text.
QString jsonStringLiteral(const QString& text);
