#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

// What a short command printed and how it ended.
struct BoundedCommandResult {
    int status = -1;   // the exit code, or 128 + signal
    QByteArray output; // standard output, at most the bound asked for
};

// Runs one program (an absolute path, no shell) with its standard input and
// error on the null device and `environment` added to this process's, reads
// at most maxOutput bytes of its standard output and waits for its end, all
// within `timeout`. None when it cannot start or has not ended in time (it is
// then killed and reaped). Blocks the calling thread: for short questions to
// the system's tools, never on the main thread of a window.
std::optional<BoundedCommandResult> runBoundedCommand(const QString& program,
                                                      const QStringList& arguments,
                                                      std::chrono::milliseconds timeout,
                                                      const QStringList& environment = {},
                                                      qsizetype maxOutput = qsizetype{64} * 1024);
