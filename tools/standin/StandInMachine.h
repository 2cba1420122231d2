#pragma once

#include "platform/Paths.h"
#include "platform/Tools.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <memory>
#include <utility>

class QTemporaryDir;

// The programs of this build that a stand-in machine uses in place of the
// operating system's.
struct StandInTools {
    QString security;        // the keychain tool, whose keychains are files of the machine
    QString osascriptDouble; // runs the command as the current user and records it
    QString probe;           // the reachability probe (nc)
    QString config;          // the configuration tool the product scripts run
    QString adminCheck;      // this build's administrator check, which asks the machine's polkit

    static StandInTools ofThisBuild();
};

enum class Keychain { Login, System };

// A throw-away machine in a folder: root/ stands for "/" and home/ is the
// user's home folder (Paths::make of the two). With the stand-ins installed,
// bin/ holds the keychain stand-in, which the login shell finds first on its
// PATH; the login keychain is the file login.keychain, the System keychain the
// file where Paths puts it below root/; privileged commands run through the
// AppleScript runner double, which records each command text in
// root/privileged-commands.log. Copies share the folder.
class StandInMachine {
  public:
    struct Options {
        QString dir;                                 // empty: a new temporary folder
        QString rootFolder = QStringLiteral("root"); // the folder below dir that stands for "/"
        StandInTools tools = StandInTools::ofThisBuild();
    };

    // A machine in a new temporary folder, removed with the last copy.
    StandInMachine() : StandInMachine(Options{}) {}
    // A temporary folder is removed with the last copy; a given folder stays.
    explicit StandInMachine(Options options);

    QString path() const { return dir_; }
    QString root() const { return root_; }
    QString home() const;
    QString binDir() const;
    Paths paths() const;
    const StandInTools& standIns() const { return tools_; }

    // Writes a file (making its folders): path is absolute below the machine's
    // folder or relative to it. Returns the full path, empty when it could not
    // be written.
    QString write(const QString& path, const QByteArray& bytes, bool executable = false) const;
    // Writes the test copy of an installed product script (see withTestHooks)
    // at path, executable; returns its full path.
    QString writeTestCopy(const QString& script, const QString& path) const;

    // Puts the stand-ins in place: bin/security is the keychain stand-in, and
    // the login shell's profile puts bin/ first on its PATH.
    void installStandIns() const;
    // Puts an executable of our own in place of bin/security.
    void replaceSecurityTool(const QByteArray& script) const;

    // The tools the application starts on this machine: /bin/bash, the
    // AppleScript runner double, the reachability probe, bin/security, and
    // an administrator check that answers "can".
    Tools tools() const;
    // An administrator check, a real child process, that answers that this
    // user can get administrator rights, or that it plainly cannot.
    static QStringList administratorCheck(bool can);
    QString loginKeychain() const;
    QString privilegedLog() const;
    // The variables through which a child process sees this machine: HOME, the
    // login keychain file and the privileged commands' record.
    QList<std::pair<QByteArray, QByteArray>> environment() const;

    // Stores an item with the keychain stand-in, as a keychain holding it
    // before the run; returns an error text, empty on success. The secret
    // goes to the stand-in's standard input only.
    QString storeItem(const QString& service, const QString& account, const QString& secret,
                      Keychain keychain = Keychain::Login) const;

  private:
    std::shared_ptr<QTemporaryDir> temporary_;
    QString dir_;
    QString root_;
    StandInTools tools_;
};

// The text of an installed product script with its test hooks switched on;
// empty when the script has not exactly one switch (every run of it then
// fails loudly).
QByteArray withTestHooks(const QByteArray& script);
