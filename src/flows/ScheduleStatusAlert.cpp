#include "app/SetupWindowController.h"

#include <thread>

void SetupWindowController::showScheduleStatus() {
    // Reading the files and asking the system's tools may take a moment: done
    // on a thread of its own, the alert shown on the main thread, and only
    // while this controller exists.
    Q_ASSERT(isMainThread());
    std::thread([paths = setup_.paths, tools = setup_.tools, probe = setup_.schedulerProbe,
                 token = guard_.token(), this] {
        const QString text = scheduleStatusText(gatherScheduleStatus(paths, tools, probe));
        runOnMainQueue(token, [this, text] {
            Alert alert;
            alert.message = QStringLiteral("Schedule Status");
            alert.informative = text.trimmed();
            alert.buttons = {QStringLiteral("OK")};
            alerts().runModal(alert);
        });
    }).detach();
}
