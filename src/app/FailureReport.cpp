#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "exec/StreamedProcess.h"
#include "platform/StatusTexts.h"

void reportFailure(SetupWindowController& controller, const QString& line) {
    controller.setStatus(status::failed);
    controller.appendOutput(line);
}

StreamHandlers flowEndingStreamHandlers(SetupWindowController& controller,
                                        const ProcessEndSteps& steps) {
    // The handlers run only while the controller exists: it owns the process.
    SetupWindowController* c = &controller;
    StreamHandlers handlers;
    handlers.output = [c](QByteArrayView utf8) { c->appendOutputUtf8(utf8); };
    handlers.finished = [c, steps](int exitStatus) {
        if (steps.ended)
            steps.ended();
        if (exitStatus != 0) {
            reportFailure(*c, QStringLiteral("Exit code: %1\n").arg(exitStatus));
            return;
        }
        c->setStatus(status::done);
        if (steps.succeeded)
            steps.succeeded();
    };
    handlers.failed = [c, ended = steps.ended](const QString& error) {
        if (ended)
            ended();
        reportFailure(*c, QStringLiteral("ERROR: ") + error + QLatin1Char('\n'));
    };
    return handlers;
}
