#pragma once

#include "platform/Paths.h"
#include "platform/Tools.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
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
    // Scenarios name the product's fixed paths as macOS has them
    // ("/Library/Application Support/...", "~/Library/..."); those, and what
    // lies below them, land where this platform keeps them (Paths).
    QString resolve(const QString& scenarioPath) const;

    // Each of those fixed paths, in the scenarios' form, with where it is in
    // this sandbox; the longest first.
    QList<QPair<QString, QString>> fixedPaths() const;

    // fixedPaths() relative to the sandbox folder ("root/...", "home/..."):
    // what `orbel-zevra-scenario --paths` prints.
    QJsonObject fixedPathMap() const;
};
