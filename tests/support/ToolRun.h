#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// One finished run of a child process: its exit status and both streams.
struct ToolRun {
    bool finished = false; // started and ended normally (not crashed, not timed out)
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Runs program with input on its standard input, in a session of its own
// without a controlling terminal, as the application's children run when it
// is started from the desktop: a tool that would ask on the terminal reads
// its standard input instead, and a test never waits on the developer's
// terminal.
ToolRun runTool(const QString& program, const QStringList& arguments,
                const QByteArray& input = QByteArray(),
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
