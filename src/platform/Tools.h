#pragma once

#include <QString>
#include <QStringList>

// What the check of whether this user can get administrator rights answers.
enum class AdministratorRights {
    Can,     // an administrator, or may authenticate as one
    Cannot,  // plainly not: a privileged action would be refused
    Unknown, // the check could not say (it did not start, or did not answer in time)
};

// Where the command-line tools the application starts live on this OS.
struct Tools {
    QString bash; // the login shell that runs captured commands
    QString
        osascript;  // the AppleScript runner ("do shell script ... with administrator privileges")
    QString netcat; // the reachability probe: -G SECONDS -z HOST PORT
    QString security; // the keychain tool
    // The command that tells whether this user can get administrator rights
    // at all (its exit status, see administratorRightsOf); empty where no
    // check is needed: root always can.
    QStringList administratorCheck;

    // How the keychain command texts name the tool: by its name on macOS,
    // where it is the system's own on every PATH; by its absolute path
    // (one shell word) where the product brings a helper program of its own.
    QString securityInCommands() const;

    // What the administrator check's exit status means on this OS.
    static AdministratorRights administratorRightsOf(int exitStatus);

    static Tools forThisSystem();
};
