#include "platform/Paths.h"

#include <QDir>

QString joinPath(const QString& base, const QString& component) {
    QString left = base;
    while (left.size() > 1 && left.endsWith(QLatin1Char('/')))
        left.chop(1);
    QString right = component;
    while (right.startsWith(QLatin1Char('/')))
        right.remove(0, 1);
    if (left.isEmpty())
        return right;
    if (left == QLatin1String("/"))
        return left + right;
    if (right.isEmpty())
        return left;
    return left + QLatin1Char('/') + right;
}

QString Paths::underRoot(const QString& absolute) const {
    return joinPath(root, absolute);
}

Paths Paths::make(const QString& root, const QString& home) {
    Paths p;
    p.root = root.isEmpty() ? QStringLiteral("/") : root;
    p.home = home;

    p.machineConfigDir = p.underRoot(QStringLiteral("/Library/Application Support/ORBEL ZEVRA Collector"));
    p.machineConfigJson = joinPath(p.machineConfigDir, QStringLiteral("full-config.json"));
    p.machineSettingsEnv = joinPath(p.machineConfigDir, QStringLiteral("full-last.env"));
    p.systemKeychain = p.underRoot(QStringLiteral("/Library/Keychains/System.keychain"));

    p.collectorBin = p.underRoot(QStringLiteral(
        "/Applications/ORBEL ZEVRA.app/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/"
        "ORBEL-ZEVRA-Collector-FULL"));
    p.scheduleHelper =
        p.underRoot(QStringLiteral("/usr/local/bin/orbel-zevra-collector-full-schedule-apply"));
    p.helperTemplate = p.underRoot(
        QStringLiteral("/Applications/ORBEL ZEVRA.app/Contents/Resources/"
                       "orbel-zevra-collector-full-schedule-apply.template"));
    p.uninstallScript = p.underRoot(QStringLiteral("/usr/local/bin/orbel-zevra-collector-full-uninstall"));

    p.setupLogDir = joinPath(home, QStringLiteral("Library/Logs/ORBEL ZEVRA"));
    p.setupLog = joinPath(p.setupLogDir, QStringLiteral("setup.log"));
    p.userConfigDir = joinPath(home, QStringLiteral("Library/Application Support/ORBEL ZEVRA Collector"));
    p.userConfigJson = joinPath(p.userConfigDir, QStringLiteral("full-config.json"));
    p.userSettingsEnv = joinPath(p.userConfigDir, QStringLiteral("full-last.env"));
    p.saasDebugDir = joinPath(p.userConfigDir, QStringLiteral("saas-debug"));
    p.windowStateFile = joinPath(home, QStringLiteral(".config/orbel-zevra/window.ini"));
    return p;
}

Paths Paths::forThisUser() {
    return make(QStringLiteral("/"), QDir::homePath());
}
