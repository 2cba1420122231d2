#pragma once

#include "standin/StandInMachine.h"

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>

// The throw-away machine a scenario runs on: the stand-in machine in the
// sandbox folder, with the configuration tool beside the stand-ins in bin/,
// and this whole process, whose children are the product's, set to see it.
struct Sandbox {
    StandInMachine machine;
    Paths paths;
    Tools tools;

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
