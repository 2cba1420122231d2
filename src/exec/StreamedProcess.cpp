#include "exec/StreamedProcess.h"

#include "platform/Utf8StreamDecoder.h"

#include <QProcess>
#include <memory>

void startStreamedProcess(QObject* owner, QProcess* process, StreamHandlers handlers) {
    process->setParent(owner);
    auto outDecoder = std::make_shared<Utf8StreamDecoder>();
    auto errDecoder = std::make_shared<Utf8StreamDecoder>();
    auto show = [output = handlers.output](const QString& text) {
        if (!text.isEmpty())
            output(text);
    };
    auto drainOut = [process, outDecoder, show] {
        show(outDecoder->decode(process->readAllStandardOutput()));
    };
    auto drainErr = [process, errDecoder, show] {
        show(errDecoder->decode(process->readAllStandardError()));
    };
    QObject::connect(process, &QProcess::readyReadStandardOutput, owner, drainOut);
    QObject::connect(process, &QProcess::readyReadStandardError, owner, drainErr);
    QObject::connect(process, &QProcess::finished, owner,
                     [process, drainOut, drainErr, outDecoder, errDecoder, show,
                      finished = handlers.finished](int exitCode, QProcess::ExitStatus exitStatus) {
                         drainOut();
                         drainErr();
                         show(outDecoder->finish());
                         show(errDecoder->finish());
                         // A process ended by a signal reports as a shell would: 128 + signal.
                         finished(exitStatus == QProcess::NormalExit ? exitCode : 128 + exitCode);
                         process->deleteLater();
                     });
    QObject::connect(process, &QProcess::errorOccurred, owner,
                     [process, failed = handlers.failed](QProcess::ProcessError error) {
                         if (error != QProcess::FailedToStart)
                             return;
                         failed(process->errorString());
                         process->deleteLater();
                     });
    process->start();
}
