#pragma once

#include <QString>
#include <functional>

class QObject;
class QProcess;

// What a streamed child process reports, on the owner's thread.
struct StreamHandlers {
    std::function<void(const QString&)> output;     // each decoded chunk, either stream
    std::function<void(int status)> finished;       // after the last output
    std::function<void(const QString&)> failed;     // could not be started
};

// Starts a prepared process whose standard output and standard error are
// decoded as they arrive (a character split between reads is kept whole) and
// handed on chunk by chunk. The process belongs to owner and deletes itself
// when it has ended; nothing is reported once owner is gone.
void startStreamedProcess(QObject* owner, QProcess* process, StreamHandlers handlers);
