#pragma once

#include <QString>

// Where the command-line tools the application starts live on this OS.
struct Tools {
    QString bash; // the login shell that runs captured commands
    QString
        osascript;  // the AppleScript runner ("do shell script ... with administrator privileges")
    QString netcat; // the reachability probe: -G SECONDS -z HOST PORT
    QString security; // the keychain tool

    // How the keychain command texts name the tool: by its name on macOS,
    // where it is the system's own on every PATH; by its absolute path
    // (one shell word) where the product brings a stand-in of its own.
    QString securityInCommands() const;

    static Tools forThisSystem();
};
