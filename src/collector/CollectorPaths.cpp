/*
 * Derives the collector's spool folder from the shared paths table, and the default extra CA file
 * from the configuration file's folder.
 */
#include "collector/CollectorPaths.h"

#include "platform/Paths.h"

#include <QFileInfo>

QString collectorSpoolDir(const QString& root, const QString& home,
                          const QProcessEnvironment& variables, bool asRoot) {
    const Paths paths = Paths::make(root, UserFolders::fromVariables(home, variables));
    return asRoot ? paths.machineSpoolDir : paths.userSpoolDir;
}

QString defaultExtraCaFile(const QString& configPath) {
    // The folder is made absolute, so a relative configuration path still gives a full path.
    return joinPath(QFileInfo(configPath).absolutePath(), QStringLiteral("trusted-ca.pem"));
}
