// Running command texts as root through the AppleScript runner, with both
// output streams shown in the log as they arrive.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "exec/AppleScriptQuote.h"
#include "exec/RunnerReport.h"
#include "exec/SecretHandoff.h"
#include "exec/StreamedProcess.h"
#include "platform/ShellQuote.h"
#include "platform/StatusTexts.h"
#include "schedule/ScheduleArguments.h"

#include <QDir>

#include <unistd.h>

namespace {

const QString arrow = QStringLiteral("→ ");

// Removes a handoff folder once the process `pid` has ended, from a small
// process of its own: for a run that outlives the application.
void removeWhenEnded(pid_t pid, const QString& folder) {
    ChildSpec spec;
    spec.program = QStringLiteral("/bin/sh");
    spec.arguments = {QStringLiteral("-c"),
                      QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 1; done; "
                                     "rm -rf -- \"$2\""),
                      QStringLiteral("sh"), QString::number(pid), folder};
    spec.errorToNull = true;
    spec.ownProcessGroup = true;
    int error = 0;
    const std::optional<SpawnedChild> child = spawnChild(spec, &error);
    if (!child)
        return;
    for (const int fd : {child->input, child->output, child->error})
        if (fd >= 0)
            ::close(fd);
    watchChildEnd(child->pid, [](int) {});
}

// The handoff of one privileged run. The run owns it, not the window: it is
// removed when the run has ended or could not start; when the application
// ends first, a small process removes it after the run.
struct HandoffOfRun {
    std::unique_ptr<SecretHandoff> handoff;
    pid_t pid = -1;

    ~HandoffOfRun() {
        if (handoff && !handoff->folder().isEmpty() && pid > 0)
            removeWhenEnded(pid, handoff->folder());
    }
};

// The handlers of a privileged run: the flow's, with the runner's report read
// the same whichever runner ran it (RunnerReport.h).
StreamHandlers runnerReportHandlers(SetupWindowController& controller) {
    StreamHandlers handlers = flowEndingStreamHandlers(controller);
    SetupWindowController* c = &controller;
    auto report = std::make_shared<RunnerReport>();
    const auto show = [c](const QByteArray& text) {
        if (!text.isEmpty())
            c->appendOutputUtf8(text);
    };
    handlers.output = [report, show](QByteArrayView utf8) { show(report->output(utf8)); };
    handlers.errorOutput = [report, show](QByteArrayView utf8) { show(report->error(utf8)); };
    handlers.finished = [report, show, finished = handlers.finished](int runnerStatus) {
        const RunnerReport::End end = report->finish(runnerStatus);
        show(end.text);
        finished(end.status);
    };
    return handlers;
}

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

void SetupWindowController::runFullScheduleApplyPrivileged(const ScheduleRequest& request) {
    QList<SecretHandoff::Secret> secrets{{bimcloudPasswordFileName, request.password.toUtf8()},
                                         {collectorTokenFileName, request.token.toUtf8()}};
    // The user's kept BIMcloud SaaS sign-ins go along, for the scheduled runs.
    const QList<SaasSignIn> signIns = readKeptSaasSignIns(request.saasAccounts);
    if (!signIns.isEmpty())
        secrets.append({saasAuthorizationsFileName, saasAuthorizationsText(signIns)});
    QString error;
    std::unique_ptr<SecretHandoff> handoff =
        SecretHandoff::create(QDir::tempPath(), secrets, &error);
    if (!handoff) {
        reportFailure(*this, QStringLiteral("ERROR: ") + error + QLatin1Char('\n'));
        return;
    }
    const QString command = scheduleApplyScript(
        paths().scheduleHelper, paths().helperTemplate,
        fullHelperArguments(request, handoff->filePath(bimcloudPasswordFileName),
                            handoff->filePath(collectorTokenFileName),
                            signIns.isEmpty() ? QString()
                                              : handoff->filePath(saasAuthorizationsFileName)));
    setStatus(status::running);
    appendOutput(arrow + loggableCommand(command) + QLatin1Char('\n'));
    runStatement(command, std::move(handoff));
}

void SetupWindowController::runStatement(const QString& commandText,
                                         std::unique_ptr<SecretHandoff> handoff) {
    // The runner is in a process group of its own and nothing here ever stops
    // it: once started, the privileged command runs to its end even when the
    // window is closed or the application quits (its output then goes nowhere).
    ChildSpec spec;
    spec.program = tools().osascript;
    spec.arguments = {QStringLiteral("-e"), administratorStatement(commandText)};
    spec.ownProcessGroup = true;
    StreamHandlers handlers = runnerReportHandlers(*this);
    std::shared_ptr<HandoffOfRun> run;
    if (handoff) {
        run = std::make_shared<HandoffOfRun>();
        run->handoff = std::move(handoff);
        handlers.runEnded = [run] { run->handoff->remove(); };
    }
    const StreamedProcess* process = startStreamedProcess(this, spec, std::move(handlers));
    if (run && process)
        run->pid = process->pid();
}
