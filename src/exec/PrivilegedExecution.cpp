// Running command texts as root through the AppleScript runner, with both
// output streams shown in the log as they arrive.
#include "app/SetupWindowController.h"
#include "exec/AppleScriptQuote.h"
#include "exec/ShellQuote.h"
#include "exec/StreamedProcess.h"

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
    runPrivilegedCommand(
        scheduleApplyScript(paths().scheduleHelper, paths().helperTemplate, helperArguments));
}

void SetupWindowController::runStatement(const QString& commandText) {
    // The runner is in a process group of its own and nothing here ever stops
    // it: once started, the privileged command runs to its end even when the
    // window is closed or the application quits (its output then goes nowhere).
    ChildSpec spec;
    spec.program = tools().osascript;
    spec.arguments = {QStringLiteral("-e"), administratorStatement(commandText)};
    spec.ownProcessGroup = true;
    StreamHandlers handlers;
    handlers.output = [this](QByteArrayView utf8) { appendOutputUtf8(utf8); };
    handlers.finished = [this](int status) {
        if (status == 0) {
            setStatus(QStringLiteral("Done."));
            return;
        }
        setStatus(QStringLiteral("Failed."));
        appendOutput(QStringLiteral("Exit code: %1\n").arg(status));
    };
    handlers.failed = [this](const QString& error) {
        setStatus(QStringLiteral("Failed."));
        appendOutput(QStringLiteral("ERROR: ") + error + QLatin1Char('\n'));
    };
    startStreamedProcess(this, spec, std::move(handlers));
}
