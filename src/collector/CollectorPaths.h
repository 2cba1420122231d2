#pragma once

#include <QProcessEnvironment>
#include <QString>

// The folder where the collector keeps audits it could not deliver. Runs as
// root (the scheduled runs) share one machine-wide folder under root; any
// other user keeps a folder of their own under home, in the state folder that
// variables name ($XDG_STATE_HOME), as the application's paths table does.
QString collectorSpoolDir(const QString& root, const QString& home,
                          const QProcessEnvironment& variables, bool asRoot);

// The extra certificate authority file looked for beside a configuration file.
QString defaultExtraCaFile(const QString& configPath);
