// Running command texts as root through the AppleScript runner, with both
// output streams shown in the log as they arrive.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "app/StatusTexts.h"
#include "exec/AppleScriptQuote.h"
#include "exec/ShellQuote.h"
#include "exec/StreamedProcess.h"

namespace {

const QString arrow = QStringLiteral("→ ");

} // namespace

void SetupWindowController::runPrivileged(const QString& scriptPath) {
    setStatus(status::running);
    appendOutput(arrow + scriptPath + QLatin1Char('\n'));
    runStatement(QStringLiteral("chmod +x ") + shellQuote(scriptPath) + QStringLiteral("; ") +
                 shellQuote(scriptPath));
}

void SetupWindowController::runPrivilegedCommand(const QString& command) {
    setStatus(status::running);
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
    startStreamedProcess(this, spec, flowEndingStreamHandlers(*this));
}
