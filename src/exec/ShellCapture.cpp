#include "exec/ShellCapture.h"

#include "exec/ChildSpawn.h"
#include "platform/TraceCategories.h"

#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

QString decodeStrictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        qCDebug(execTrace) << "command output was not UTF-8 (" << bytes.size()
                           << "bytes); it counts as no output";
        return QString();
    }
    if (bytes.isEmpty())
        qCDebug(execTrace) << "command printed nothing";
    return text;
}

bool canStart(const QString& bash) {
    const QFileInfo info(bash);
    if (info.isFile() && info.isExecutable())
        return true;
    qCDebug(execTrace) << "shell" << bash << "is not an executable file; command not started";
    return false;
}

void traceNotStarted(const QString& bash, int error) {
    qCDebug(execTrace) << "shell" << bash << "failed to start:" << qt_error_string(error);
}

// Reads what the descriptor holds now; false once it has ended.
bool readAvailable(int fd, QByteArray* into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into->append(buffer, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && errno == EAGAIN;
    }
}

void blockBrokenPipeOnThisThread() {
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &brokenPipe, nullptr);
}

// Writes what the command's standard input takes now; closes it once all of
// `input` is written or the command stopped reading.
void feedInput(SpawnedChild& child, const QByteArray& input, qsizetype& written) {
    const ssize_t n = write(child.input, input.constData() + written,
                            static_cast<size_t>(input.size() - written));
    if (n > 0)
        written += n;
    if ((n < 0 && errno != EAGAIN && errno != EINTR) || written == input.size()) {
        close(child.input);
        child.input = -1;
    }
}

// Reads the command's standard output and feeds its standard input until its
// end is told on `endFd`; then takes what is still waiting in the pipe.
QByteArray exchangeUntilEnd(SpawnedChild& child, int endFd, const QByteArray& input) {
    QByteArray out;
    qsizetype written = 0;
    bool outOpen = true;
    for (;;) {
        pollfd fds[3] = {{endFd, POLLIN, 0},
                         {outOpen ? child.output : -1, POLLIN, 0},
                         {child.input, POLLOUT, 0}};
        if (poll(fds, 3, -1) < 0 && errno != EINTR)
            break;
        if (fds[1].revents && !readAvailable(child.output, &out))
            outOpen = false;
        if (fds[2].revents)
            feedInput(child, input, written);
        if (fds[0].revents) {
            if (outOpen)
                readAvailable(child.output, &out);
            break;
        }
    }
    return out;
}

// Runs the command to its end on the current thread, which is one of our own:
// SIGPIPE is blocked on it, so a command that exits without reading its input
// only makes the write fail. Standard output is read while the command runs,
// so a chatty command never stalls on a full pipe; when bash has exited, what
// is still waiting in the pipe is taken and the result is complete (a
// descendant that keeps the pipe open cannot hold the caller up).
QString captureOnOwnThread(const QString& bash, const QString& cmd, const QByteArray& input) {
    blockBrokenPipeOnThisThread();

    ChildSpec spec;
    spec.program = bash;
    spec.arguments = {QStringLiteral("-lc"), cmd};
    spec.input = input.isEmpty() ? ChildSpec::Input::Null : ChildSpec::Input::Pipe;
    spec.errorToNull = true;
    int endPipe[2];
    if (!openPipe(endPipe)) {
        traceNotStarted(bash, errno);
        return QString();
    }
    int error = 0;
    std::optional<SpawnedChild> child = spawnChild(spec, &error);
    if (!child) {
        traceNotStarted(bash, error);
        close(endPipe[0]);
        close(endPipe[1]);
        return QString();
    }
    // This thread keeps the reading end open until the end has been told.
    watchChildEnd(child->pid, [writeEnd = endPipe[1]](int status) {
        while (write(writeEnd, &status, sizeof status) < 0 && errno == EINTR) {
        }
        close(writeEnd);
    });

    const QByteArray out = exchangeUntilEnd(*child, endPipe[0], input);
    close(endPipe[0]);
    close(child->output);
    if (child->input >= 0)
        close(child->input);
    return decodeStrictUtf8(out);
}

} // namespace

void runShellCapture(const QString& bash, const QString& cmd,
                     std::function<void(const QString&)> completion, const QByteArray& input) {
    if (!canStart(bash)) {
        completion(QString());
        return;
    }
    std::thread([bash, cmd, input, completion = std::move(completion)] {
        completion(captureOnOwnThread(bash, cmd, input));
    }).detach();
}

QString runShellCaptureSync(const QString& bash, const QString& cmd, const QByteArray& input) {
    if (!canStart(bash))
        return QString();
    QString result;
    std::thread([&] { result = captureOnOwnThread(bash, cmd, input); }).join();
    return result;
}
