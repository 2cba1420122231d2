#pragma once

#include <QProcessEnvironment>
#include <QString>

// The folders of one user that their files go into: the home folder and, on
// Linux, the XDG base folders for configuration, state and cache.
struct UserFolders {
    QString home;
    QString config; // $XDG_CONFIG_HOME, by default home/.config
    QString state;  // $XDG_STATE_HOME, by default home/.local/state
    QString cache;  // $XDG_CACHE_HOME, by default home/.cache

    // home with the XDG defaults below it.
    static UserFolders defaultsFor(const QString& home);
    // home with the XDG folders that variables name (an absolute value only,
    // as the XDG rules say), the defaults for the others.
    static UserFolders fromVariables(const QString& home, const QProcessEnvironment& variables);
};

// Every fixed location the application knows, built from one root folder (the
// machine's "/") and one user's folders. Production uses "/" and the user's
// own; tests and the scenario runner use folders of their own. The table
// itself is per OS (Paths_macos.cpp, Paths_linux.cpp).
struct Paths {
    QString root;
    QString home;

    // Machine-wide files, written by the schedule helper.
    QString machineConfigDir;
    QString machineConfigJson;
    QString machineSettingsEnv;
    QString systemKeychain;
    QString machineSpoolDir;   // audits the scheduled collector could not deliver
    QString scheduledLauncher; // what the schedule starts (written by the helper)
    QString lastRunRecord;     // the scheduled run's record, readable by every user

    // The schedule the helper installs: one of these, after the scheduler
    // that runs on the machine (a systemd timer and its service, a cron entry,
    // a launchd job).
    QString systemdTimer;
    QString systemdService;
    QString cronEntry;
    QString launchdJob;

    // Files of the product.
    QString collectorBin;
    QString scheduleHelper;
    QString helperTemplate;
    QString uninstallScript;

    // Files in the user's home folder.
    QString setupLogDir;
    QString setupLog;
    QString userConfigDir;
    QString userConfigJson;
    QString userSettingsEnv;
    QString saasDebugDir;
    QString userSpoolDir; // audits a Run now collector could not deliver
    QString windowStateFile;
    QString logSpillDir; // the output log's unnamed file (a cache folder, not /tmp)

    static Paths make(const QString& root, const QString& home);
    static Paths make(const QString& root, const UserFolders& user);
    // "/" and the current user's folders ($HOME, $XDG_CONFIG_HOME, $XDG_STATE_HOME,
    // $XDG_CACHE_HOME).
    static Paths forThisUser();

    // An absolute path of the machine ("/usr/local/bin/x") taken under root.
    QString underRoot(const QString& absolute) const;
};

// Joins path components with exactly one separator between them.
QString joinPath(const QString& base, const QString& component);
