// Running command texts as root through the AppleScript runner, with both
// output streams shown in the log as they arrive.
#include "app/SetupWindowController.h"
#include "exec/AppleScriptQuote.h"
#include "exec/ShellQuote.h"
#include "platform/Utf8StreamDecoder.h"

#include <QPointer>
#include <QProcess>
#include <memory>

namespace {

const QString running = QStringLiteral("Running…");
const QString arrow = QStringLiteral("→ ");

} // namespace

void SetupWindowController::runPrivileged(const QString& scriptPath) {
    setStatus(running);
    appendOutput(arrow + scriptPath + QLatin1Char('\n'));
    runStatement(QStringLiteral("chmod +x ") + shellQuote(scriptPath) + QStringLiteral("; ") +
                 shellQuote(scriptPath));
}

void SetupWindowController::runPrivilegedCommand(const QString& command) {
    setStatus(running);
    appendOutput(arrow + loggableCommand(command) + QLatin1Char('\n'));
    runStatement(command);
}

void SetupWindowController::runScheduleApplyPrivileged(const QString& helperArguments) {
    runPrivilegedCommand(scheduleApplyScript(paths().scheduleHelper, paths().helperTemplate,
                                             helperArguments));
}

void SetupWindowController::runStatement(const QString& commandText) {
    auto* process = new QProcess(this);
    process->setProgram(tools().osascript);
    process->setArguments({QStringLiteral("-e"), administratorStatement(commandText)});

    // Each stream keeps its own decoder, so a character split between two
    // reads is completed by the next read instead of being lost.
    auto outDecoder = std::make_shared<Utf8StreamDecoder>();
    auto errDecoder = std::make_shared<Utf8StreamDecoder>();
    QPointer<SetupWindowController> self(this);
    auto show = [self](const QString& text) {
        if (self && !text.isEmpty())
            self->appendOutput(text);
    };
    auto drainOut = [process, outDecoder, show] {
        show(outDecoder->decode(process->readAllStandardOutput()));
    };
    auto drainErr = [process, errDecoder, show] {
        show(errDecoder->decode(process->readAllStandardError()));
    };
    connect(process, &QProcess::readyReadStandardOutput, this, drainOut);
    connect(process, &QProcess::readyReadStandardError, this, drainErr);
    connect(process, &QProcess::finished, this,
            [this, process, drainOut, drainErr, outDecoder, errDecoder,
             show](int exitCode, QProcess::ExitStatus exitStatus) {
                drainOut();
                drainErr();
                show(outDecoder->finish());
                show(errDecoder->finish());
                const int code = exitStatus == QProcess::NormalExit ? exitCode : 128 + exitCode;
                if (code == 0) {
                    setStatus(QStringLiteral("Done."));
                } else {
                    setStatus(QStringLiteral("Failed."));
                    appendOutput(QStringLiteral("Exit code: %1\n").arg(code));
                }
                process->deleteLater();
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        setStatus(QStringLiteral("Failed."));
        appendOutput(QStringLiteral("ERROR: ") + process->errorString() + QLatin1Char('\n'));
        process->deleteLater();
    });
    process->start();
}
