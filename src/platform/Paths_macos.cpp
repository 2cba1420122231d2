#include "platform/Paths.h"

// The locations of macOS: the application bundle in /Applications, the
// machine-wide and the user's files under Library.
Paths Paths::make(const QString& root, const UserFolders& user) {
    Paths p;
    p.root = root.isEmpty() ? QStringLiteral("/") : root;
    p.home = user.home;

    p.machineConfigDir =
        p.underRoot(QStringLiteral("/Library/Application Support/ORBEL ZEVRA Collector"));
    p.machineConfigJson = joinPath(p.machineConfigDir, QStringLiteral("full-config.json"));
    p.machineSettingsEnv = joinPath(p.machineConfigDir, QStringLiteral("full-last.env"));
    p.systemKeychain = p.underRoot(QStringLiteral("/Library/Keychains/System.keychain"));
    p.machineSpoolDir = joinPath(p.machineConfigDir, QStringLiteral("spool"));
    p.scheduledLauncher = joinPath(p.machineConfigDir, QStringLiteral("run-scheduled-collector"));
    p.lastRunRecord = joinPath(p.machineConfigDir, QStringLiteral("last-run.json"));

    // The schedule files, where the schedule helper writes them on every OS.
    p.systemdTimer =
        p.underRoot(QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.timer"));
    p.systemdService =
        p.underRoot(QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.service"));
    p.cronEntry = p.underRoot(QStringLiteral("/etc/cron.d/orbel-zevra-collector-full"));
    p.launchdJob =
        p.underRoot(QStringLiteral("/Library/LaunchDaemons/com.orbelzevra.collector-full.plist"));

    p.collectorBin = p.underRoot(QStringLiteral(
        "/Applications/ORBEL ZEVRA.app/Contents/Resources/Collector/ORBEL-ZEVRA-Collector-FULL/"
        "ORBEL-ZEVRA-Collector-FULL"));
    p.scheduleHelper =
        p.underRoot(QStringLiteral("/usr/local/bin/orbel-zevra-collector-full-schedule-apply"));
    p.helperTemplate =
        p.underRoot(QStringLiteral("/Applications/ORBEL ZEVRA.app/Contents/Resources/"
                                   "orbel-zevra-collector-full-schedule-apply.template"));
    p.uninstallScript =
        p.underRoot(QStringLiteral("/usr/local/bin/orbel-zevra-collector-full-uninstall"));

    p.setupLogDir = joinPath(user.home, QStringLiteral("Library/Logs/ORBEL ZEVRA"));
    p.setupLog = joinPath(p.setupLogDir, QStringLiteral("setup.log"));
    p.userConfigDir =
        joinPath(user.home, QStringLiteral("Library/Application Support/ORBEL ZEVRA Collector"));
    p.userConfigJson = joinPath(p.userConfigDir, QStringLiteral("full-config.json"));
    p.userSettingsEnv = joinPath(p.userConfigDir, QStringLiteral("full-last.env"));
    p.saasDebugDir = joinPath(p.userConfigDir, QStringLiteral("saas-debug"));
    p.userSpoolDir = joinPath(p.userConfigDir, QStringLiteral("spool"));
    p.windowStateFile = joinPath(user.home, QStringLiteral(".config/orbel-zevra/window.ini"));
    // The per-user cache folder, named after the application's bundle identifier.
    p.logSpillDir = joinPath(user.home, QStringLiteral("Library/Caches/" ORBEL_BUNDLE_ID));
    return p;
}
