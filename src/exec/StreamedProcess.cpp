#include "exec/StreamedProcess.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <unistd.h>

namespace {

// One reading turn takes at most this much, so a flood of output cannot keep
// the event loop from everything else.
constexpr qsizetype maxBytesPerTurn = 1 << 20;

} // namespace

StreamedProcess* startStreamedProcess(QObject* owner, const ChildSpec& spec,
                                      StreamHandlers handlers) {
    Q_ASSERT(isMainThread());
    ChildSpec piped = spec;
    piped.errorToNull = false;
    int error = 0;
    const std::optional<SpawnedChild> child = spawnChild(piped, &error);
    if (!child) {
        if (handlers.failed)
            handlers.failed(spawnErrorText(spec.program, error));
        return nullptr;
    }
    return new StreamedProcess(owner, *child, std::move(handlers));
}

StreamedProcess::StreamedProcess(QObject* owner, const SpawnedChild& child, StreamHandlers handlers)
    : QObject(QCoreApplication::instance()), owner_(owner), handlers_(std::move(handlers)) {
    if (child.input >= 0)
        ::close(child.input);
    for (auto [stream, fd] : {std::pair{&out_, child.output}, std::pair{&err_, child.error}}) {
        stream->fd = fd;
        stream->notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        connect(stream->notifier, &QSocketNotifier::activated, this,
                [this, stream] { read(*stream); });
    }
    watchChildEnd(child.pid, [this, token = guard_.token()](int status) {
        runOnMainQueue(token, [this, status] { exited(status); });
    });
}

StreamedProcess::~StreamedProcess() {
    closeStream(out_);
    closeStream(err_);
}

void StreamedProcess::show(const QString& text) {
    if (!text.isEmpty() && owner_ && handlers_.output)
        handlers_.output(text);
}

void StreamedProcess::read(Stream& stream) {
    if (stream.fd < 0)
        return;
    QByteArray chunk;
    char buffer[65536];
    bool ended = false;
    while (chunk.size() < maxBytesPerTurn) {
        const ssize_t n = ::read(stream.fd, buffer, sizeof buffer);
        if (n > 0) {
            chunk.append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // The end of the stream, or an error that ends it just the same.
        ended = n == 0 || errno != EAGAIN;
        break;
    }
    show(stream.decoder.decode(chunk));
    if (!ended)
        return;
    show(stream.decoder.finish());
    closeStream(stream);
    deleteWhenDone();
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
    // What the process wrote before it ended comes first.
    read(out_);
    read(err_);
    exited_ = true;
    if (owner_ && handlers_.finished)
        handlers_.finished(status);
    deleteWhenDone();
}

void StreamedProcess::deleteWhenDone() {
    if (exited_ && out_.fd < 0 && err_.fd < 0)
        deleteLater();
}
