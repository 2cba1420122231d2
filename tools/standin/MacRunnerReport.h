#pragma once

#include <QByteArray>

// What macOS's own AppleScript runner, /usr/bin/osascript, writes for
//
//   osascript -e 'do shell script "<command text>" with administrator privileges'
//
// once the command has ended: it keeps the command's output until then. On
// success it writes the standard output with its last line feed dropped and
// every other one turned into a carriage return, and exits 0; the command's
// standard error is dropped. On failure (a non-zero status) it drops the
// output and writes one line to standard error,
//
//   START:END: execution error: MESSAGE (STATUS)
//
// where START:END is the statement's span in characters, MESSAGE the
// command's standard error in the output's form (or "The command exited with
// a non-zero status." when it wrote none) and STATUS the shell's status; it
// exits 1 whatever that status was. A user who cancels the authorisation
// dialog gets "User canceled." with the status -128, and exit status 1.
struct MacRunnerAnswer {
    int status = 0;    // the runner's exit status
    QByteArray output; // its standard output
    QByteArray error;  // its standard error
};

MacRunnerAnswer macRunnerAnswer(qsizetype statementLength, int shellStatus, const QByteArray& out,
                                const QByteArray& err);
MacRunnerAnswer macRunnerCancel(qsizetype statementLength);
