#include "exec/StreamedProcess.h"

#include "exec/PipeCapacity.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace {

// One reading turn takes at most this much, so a flood of output cannot keep
// the event loop from everything else (handing on a megabyte takes about a
// millisecond): as much as a widened pipe holds.
constexpr qsizetype bufferBytes = 1 << 20;
// After a turn that found output, a stream rests this long before the next
// one, so a process that writes in many small pieces is read in a few large
// ones: far fewer wake-ups, reads and appends, and a delay nobody sees. The
// widened pipe holds what comes meanwhile without stopping the writer.
constexpr int gatherMs = 2;
// Turns taken at once when the process has ended, for what it left waiting.
constexpr int turnsAtEnd = 16;

} // namespace

StreamedProcess* startStreamedProcess(QObject* owner, const ChildSpec& spec,
                                      StreamHandlers handlers) {
    Q_ASSERT(isMainThread());
    ChildSpec piped = spec;
    piped.errorToNull = false;
    int error = 0;
    const std::optional<SpawnedChild> child = spawnChild(piped, &error);
    if (!child) {
        if (handlers.runEnded)
            handlers.runEnded();
        if (handlers.failed)
            handlers.failed(spawnErrorText(spec.program, error));
        return nullptr;
    }
    return new StreamedProcess(owner, *child, std::move(handlers));
}

StreamedProcess::StreamedProcess(QObject* owner, const SpawnedChild& child, StreamHandlers handlers)
    : QObject(QCoreApplication::instance()), owner_(owner), pid_(child.pid),
      handlers_(std::move(handlers)),
      buffer_(std::make_unique_for_overwrite<char[]>(size_t(bufferBytes))) {
    if (child.input >= 0)
        ::close(child.input);
    for (const auto& [target, fd] :
         {std::pair{&out_, child.output}, std::pair{&err_, child.error}}) {
        auto* stream = target; // a plain variable: lambdas capture it on every compiler
        stream->fd = fd;
        widenPipe(fd);
        stream->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        stream->rest = new QTimer(this);
        stream->rest->setSingleShot(true);
        stream->rest->setTimerType(Qt::PreciseTimer);
        stream->rest->setInterval(gatherMs);
        connect(stream->notifier, &QSocketNotifier::activated, this, [this, stream] {
            if (read(*stream) || stream->fd < 0)
                return;
            stream->notifier->setEnabled(false);
            stream->rest->start();
        });
        connect(stream->rest, &QTimer::timeout, this, [stream] {
            if (stream->notifier)
                stream->notifier->setEnabled(true);
        });
    }
    watchChildEnd(child.pid, [this, token = guard_.token()](int status) {
        runOnMainQueue(token, [this, status] { exited(status); });
    });
}

StreamedProcess::~StreamedProcess() {
    closeStream(out_);
    closeStream(err_);
}

void StreamedProcess::show(const Stream& stream, QByteArrayView utf8) {
    if (utf8.isEmpty() || !owner_)
        return;
    const auto& handler =
        &stream == &err_ && handlers_.errorOutput ? handlers_.errorOutput : handlers_.output;
    if (handler)
        handler(utf8);
}

bool StreamedProcess::read(Stream& stream) {
    if (stream.fd < 0)
        return false;
    char* const buffer = buffer_.get();
    qsizetype got = 0;
    bool ended = false;
    while (got < bufferBytes) {
        const ssize_t n = ::read(stream.fd, buffer + got, size_t(bufferBytes - got));
        if (n > 0) {
            got += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the stream, or an error that ends it just the same.
        ended = n == 0 || errno != EAGAIN;
        break;
    }
    show(stream, stream.decoder.decodeBytes(QByteArrayView(buffer, got)));
    if (!ended)
        return got == bufferBytes; // more may be waiting
    show(stream, stream.decoder.finishBytes());
    closeStream(stream);
    deleteWhenDone();
    return false;
}

void StreamedProcess::closeStream(Stream& stream) {
    if (stream.fd < 0)
        return;
    delete stream.notifier;
    stream.notifier = nullptr;
    ::close(stream.fd);
    stream.fd = -1;
}

void StreamedProcess::exited(int status) {
    // What the process wrote before it ended comes first (within bounds: its
    // descendants may go on writing to the same streams).
    for (int turn = 0; turn < turnsAtEnd; ++turn) {
        const bool outMore = read(out_);
        const bool errMore = read(err_);
        if (!outMore && !errMore)
            break;
    }
    exited_ = true;
    if (handlers_.runEnded)
        handlers_.runEnded();
    if (owner_ && handlers_.finished)
        handlers_.finished(status);
    deleteWhenDone();
}

void StreamedProcess::deleteWhenDone() {
    if (exited_ && out_.fd < 0 && err_.fd < 0)
        deleteLater();
}
