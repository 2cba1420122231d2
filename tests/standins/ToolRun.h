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

ToolRun runTool(const QString& program, const QStringList& arguments,
                const QByteArray& input = QByteArray(),
                const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment());
