#pragma once

#include <QString>

// Every fixed location the application knows, built from one root folder (the
// machine's "/") and one home folder. Production uses "/" and the user's home;
// tests and the scenario runner use folders of their own.
struct Paths {
    QString root;
    QString home;

    // Machine-wide files, written by the schedule helper.
    QString machineConfigDir;
    QString machineConfigJson;
    QString machineSettingsEnv;
    QString systemKeychain;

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
    QString windowStateFile;

    static Paths make(const QString& root, const QString& home);
    static Paths forThisUser();

    // An absolute path of the machine ("/usr/local/bin/x") taken under root.
    QString underRoot(const QString& absolute) const;
};

// Joins path components with exactly one separator between them.
QString joinPath(const QString& base, const QString& component);
