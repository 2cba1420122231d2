#pragma once

#include <QString>

// Where the command-line tools the application starts live on this OS.
struct Tools {
    QString bash;      // the login shell that runs captured commands
    QString osascript; // the AppleScript runner ("do shell script ... with administrator privileges")
    QString netcat;    // the reachability probe: -G SECONDS -z HOST PORT
    QString security;  // the keychain tool; the command texts call it by name from the login PATH

    static Tools forThisSystem();
};
