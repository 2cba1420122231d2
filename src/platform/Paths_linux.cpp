#include "platform/Paths.h"

// The locations of Linux, after the Filesystem Hierarchy Standard and the XDG
// base folders. The product's own files live below the install prefix
// (/usr/local for a source install, /usr for the package), given by the build
// as ORBEL_BINDIR, ORBEL_LIBEXECDIR and ORBEL_DATADIR; the machine-wide files
// are in /etc and /var/lib whatever the prefix.
Paths Paths::make(const QString& root, const UserFolders& user) {
    Paths p;
    p.root = root.isEmpty() ? QStringLiteral("/") : root;
    p.home = user.home;

    p.machineConfigDir = p.underRoot(QStringLiteral("/etc/orbel-zevra-collector"));
    p.machineConfigJson = joinPath(p.machineConfigDir, QStringLiteral("full-config.json"));
    p.machineSettingsEnv = joinPath(p.machineConfigDir, QStringLiteral("full-last.env"));
    // The folder is root's alone: the items stay unreadable to other users.
    p.systemKeychain = p.underRoot(QStringLiteral("/var/lib/orbel-zevra/System.keychain"));
    p.machineSpoolDir = p.underRoot(QStringLiteral("/var/spool/orbel-zevra"));
    p.scheduledLauncher =
        p.underRoot(QStringLiteral("/var/lib/orbel-zevra/run-scheduled-collector"));
    p.lastRunRecord = p.underRoot(QStringLiteral("/var/lib/orbel-zevra-collector/last-run.json"));

    // The schedule files, where the schedule helper writes them on every OS.
    p.systemdTimer =
        p.underRoot(QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.timer"));
    p.systemdService =
        p.underRoot(QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.service"));
    p.cronEntry = p.underRoot(QStringLiteral("/etc/cron.d/orbel-zevra-collector-full"));
    p.launchdJob =
        p.underRoot(QStringLiteral("/Library/LaunchDaemons/com.orbelzevra.collector-full.plist"));

    p.collectorBin = p.underRoot(QStringLiteral(ORBEL_LIBEXECDIR "/ORBEL-ZEVRA-Collector-FULL"));
    p.scheduleHelper =
        p.underRoot(QStringLiteral(ORBEL_BINDIR "/orbel-zevra-collector-full-schedule-apply"));
    p.helperTemplate = p.underRoot(
        QStringLiteral(ORBEL_DATADIR "/orbel-zevra-collector-full-schedule-apply.template"));
    p.uninstallScript =
        p.underRoot(QStringLiteral(ORBEL_BINDIR "/orbel-zevra-collector-full-uninstall"));

    const QString ownState = joinPath(user.state, QStringLiteral("orbel-zevra"));
    p.setupLogDir = ownState;
    p.setupLog = joinPath(p.setupLogDir, QStringLiteral("setup.log"));
    p.userConfigDir = joinPath(user.config, QStringLiteral("orbel-zevra-collector"));
    p.userConfigJson = joinPath(p.userConfigDir, QStringLiteral("full-config.json"));
    p.userSettingsEnv = joinPath(p.userConfigDir, QStringLiteral("full-last.env"));
    p.saasDebugDir = joinPath(p.userConfigDir, QStringLiteral("saas-debug"));
    p.userSpoolDir = joinPath(ownState, QStringLiteral("spool"));
    p.windowStateFile = joinPath(user.config, QStringLiteral("orbel-zevra/window.ini"));
    p.logSpillDir = joinPath(user.cache, QStringLiteral("orbel-zevra"));
    return p;
}
