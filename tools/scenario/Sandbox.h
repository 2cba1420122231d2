#pragma once

#include "platform/Paths.h"
#include "platform/Tools.h"

#include <QJsonObject>
#include <QString>

// The throw-away machine a scenario runs on: root/ stands for "/", home/ is
// the user's home folder, bin/ holds the stand-in tools the login shell finds
// first on its PATH.
struct Sandbox {
    QString dir;
    Paths paths;
    Tools tools;
    QString loginKeychainFile;
    QString privilegedLog;

    static Sandbox create(const QString& dir);

    // Applies the scenario's "files", "executables" and "keychain" keys;
    // returns an error text, empty on success.
    QString populate(const QJsonObject& scenario) const;

    // Where a scenario path lands: absolute paths under root/, "~/" under home/.
    QString resolve(const QString& scenarioPath) const;
};
