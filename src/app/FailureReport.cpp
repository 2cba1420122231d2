#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "app/StatusTexts.h"

void reportFailure(SetupWindowController& controller, const QString& line) {
    controller.setStatus(status::failed);
    controller.appendOutput(line);
}
