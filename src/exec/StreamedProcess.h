#pragma once

#include "exec/ChildSpawn.h"
#include "platform/MainQueue.h"
#include "platform/Utf8StreamDecoder.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class QSocketNotifier;

// What a streamed child process reports, on the main thread, while its owner exists.
struct StreamHandlers {
    std::function<void(const QString&)> output; // each decoded chunk, either stream
    std::function<void(int status)> finished;   // when the process has ended
    std::function<void(const QString&)> failed; // could not be started: the program and why
};

// A child process whose standard output and standard error are read to their
// ends and handed on chunk by chunk, as they arrive (a character split
// between reads is kept whole). Its end is reported when the process exits,
// after the output that was waiting then; output that its descendants write
// later is still handed on. Nothing here ever stops the process: when the
// owner is gone the output is read and dropped, so the process and its
// descendants run to their end without meeting a closed pipe, and when the
// application ends they simply continue without it.
class StreamedProcess : public QObject {
    Q_OBJECT

  public:
    ~StreamedProcess() override;

  private:
    friend StreamedProcess* startStreamedProcess(QObject*, const ChildSpec&, StreamHandlers);

    struct Stream {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        Utf8StreamDecoder decoder;
    };

    StreamedProcess(QObject* owner, const SpawnedChild& child, StreamHandlers handlers);
    void read(Stream& stream);
    void closeStream(Stream& stream);
    void exited(int status);
    void deleteWhenDone();
    void show(const QString& text);

    QPointer<QObject> owner_;
    StreamHandlers handlers_;
    Stream out_, err_;
    bool exited_ = false;
    MainThreadGuard guard_;
};

// Starts the process; called on the main thread. Returns it while it runs, or
// null when it could not be started (handlers.failed has then been called).
// The process object belongs to the application and deletes itself once the
// process has exited and both streams have ended.
StreamedProcess* startStreamedProcess(QObject* owner, const ChildSpec& spec,
                                      StreamHandlers handlers);
