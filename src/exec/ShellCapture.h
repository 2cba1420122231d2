#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

// Runs one command line with `bash -lc`, capturing standard output as UTF-8
// (empty when it does not decode). Standard error goes to the null device; the
// exit status is not looked at. The command has ended when bash has exited. `input`, when given, is
// written to the command's standard input (the channel for secrets; never an argument).

// Asynchronous: completion runs once on a background thread when the command
// has ended, or on the calling thread before returning when bash cannot be
// started.
void runShellCapture(const QString& bash, const QString& cmd,
                     std::function<void(const QString&)> completion,
                     const QByteArray& input = QByteArray());

// Blocking: returns the output once the command has ended ("" when bash cannot
// be started).
QString runShellCaptureSync(const QString& bash, const QString& cmd,
                            const QByteArray& input = QByteArray());
