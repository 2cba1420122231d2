#pragma once

#include "exec/ChildSpawn.h"
#include "platform/MainQueue.h"
#include "platform/Utf8StreamDecoder.h"

#include <QByteArrayView>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

// What a streamed child process reports, on the main thread, while its owner exists.
struct StreamHandlers {
    // Each chunk of either stream as UTF-8 (what is not UTF-8 replaced); the
    // bytes are valid only during the call.
    std::function<void(QByteArrayView utf8)> output;
    // When set, standard error's chunks come here instead of to `output`.
    std::function<void(QByteArrayView utf8)> errorOutput;
    std::function<void(int status)> finished;   // when the process has ended
    std::function<void(const QString&)> failed; // could not be started: the program and why
    // First when the process has ended or could not be started, whether or not
    // the owner still exists: for what the run held that must outlast the owner.
    std::function<void()> runEnded;
};

// A child process whose standard output and standard error are read to their
// ends and handed on chunk by chunk, as they arrive (a character split
// between reads is kept whole). A reading turn takes what is waiting, up to
// one buffer's worth, so a flood of output never keeps the event loop from
// everything else; the buffer is reused from turn to turn, and a stream that
// had output rests a moment before its next turn, so a chatty process is read
// in large pieces. Its end is reported when the process
// exits, after the output that was waiting then; output that its descendants write later is still
// handed on. Nothing here ever stops the process: when the owner is gone the output is read and
// dropped, so the process and its descendants run to their end without meeting a closed pipe, and
// when the application ends they simply continue without it.
class StreamedProcess : public QObject {
    Q_OBJECT

  public:
    ~StreamedProcess() override;

    pid_t pid() const { return pid_; }

  private:
    friend StreamedProcess* startStreamedProcess(QObject*, const ChildSpec&, StreamHandlers);

    struct Stream {
        int fd = -1;
        QSocketNotifier* notifier = nullptr;
        QTimer* rest = nullptr; // the pause between reading turns
        Utf8StreamDecoder decoder;
    };

    StreamedProcess(QObject* owner, const SpawnedChild& child, StreamHandlers handlers);
    bool read(Stream& stream);
    void closeStream(Stream& stream);
    void exited(int status);
    void deleteWhenDone();
    void show(const Stream& stream, QByteArrayView utf8);

    QPointer<QObject> owner_;
    pid_t pid_ = -1;
    StreamHandlers handlers_;
    Stream out_, err_;
    std::unique_ptr<char[]> buffer_;
    bool exited_ = false;
    MainThreadGuard guard_;
};

// Starts the process; called on the main thread. Returns it while it runs, or
// null when it could not be started (handlers.failed has then been called).
// The process object belongs to the application and deletes itself once the
// process has exited and both streams have ended.
StreamedProcess* startStreamedProcess(QObject* owner, const ChildSpec& spec,
                                      StreamHandlers handlers);
