#include "exec/ShellCapture.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringDecoder>
#include <thread>

namespace {

QString decodeStrictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return QString();
    return text;
}

bool canStart(const QString& bash) {
    const QFileInfo info(bash);
    return info.isFile() && info.isExecutable();
}

// Runs the command to its end on the current thread. QProcess reads both
// pipes while it waits, so a chatty command never stalls on a full pipe.
QString captureBlocking(const QString& bash, const QString& cmd, const QByteArray& input) {
    QProcess process;
    process.setProgram(bash);
    process.setArguments({QStringLiteral("-lc"), cmd});
    process.setStandardErrorFile(QProcess::nullDevice());
    if (input.isEmpty())
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(QIODevice::ReadWrite);
    if (!process.waitForStarted(-1))
        return QString();
    if (!input.isEmpty()) {
        process.write(input);
        process.waitForBytesWritten(-1);
        process.closeWriteChannel();
    }
    QByteArray out;
    while (!process.waitForFinished(100)) {
        out += process.readAllStandardOutput();
        if (process.state() == QProcess::NotRunning)
            break;
    }
    out += process.readAllStandardOutput();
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
        completion(captureBlocking(bash, cmd, input));
    }).detach();
}

QString runShellCaptureSync(const QString& bash, const QString& cmd, const QByteArray& input) {
    if (!canStart(bash))
        return QString();
    return captureBlocking(bash, cmd, input);
}
