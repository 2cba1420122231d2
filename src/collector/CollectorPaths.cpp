#include "collector/CollectorPaths.h"

#include "platform/Paths.h"

#include <QFileInfo>

QString collectorSpoolDir(const QString& root, const QString& home, bool asRoot) {
    if (asRoot)
        return joinPath(root.isEmpty() ? QStringLiteral("/") : root,
                        QStringLiteral("/Library/Application Support/ORBEL ZEVRA Collector/spool"));
    return joinPath(home,
                    QStringLiteral("Library/Application Support/ORBEL ZEVRA Collector/spool"));
}

QString defaultExtraCaFile(const QString& configPath) {
    return joinPath(QFileInfo(configPath).absolutePath(), QStringLiteral("trusted-ca.pem"));
}
