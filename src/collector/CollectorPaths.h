#pragma once

#include <QString>

// The folder where the collector keeps audits it could not deliver. Runs as
// root (the scheduled runs) share one machine-wide folder under root; any
// other user keeps a folder of their own under home.
QString collectorSpoolDir(const QString& root, const QString& home, bool asRoot);

// The extra certificate authority file looked for beside a configuration file.
QString defaultExtraCaFile(const QString& configPath);
