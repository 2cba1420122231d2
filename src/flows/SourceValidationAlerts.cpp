// The notice shown when a monitored source is rejected.
#include "app/SetupWindowController.h"
#include "sources/SourceListText.h"
#include "sources/SourceRules.h"

// A one-button warning, used both for a single rejected source and for each problem found while
// parsing a source list.
void SetupWindowController::showSourceValidationError(const QString& message) {
    Alert alert;
    alert.message = QStringLiteral("Check monitored BIM server details");
    alert.informative = message;
    alert.style = AlertStyle::Warning;
    alert.buttons = {QStringLiteral("OK")};
    alerts().runModal(alert);
}

// True when sourceValidationProblem finds nothing; otherwise the problem is shown and the source
// is rejected.
bool SetupWindowController::validateMonitoredSource(const MonitoredSource& source) {
    if (const std::optional<QString> problem = sourceValidationProblem(source)) {
        showSourceValidationError(*problem);
        return false;
    }
    return true;
}

std::optional<QList<MonitoredSource>>
SetupWindowController::parseSourceListText(const QString& text) {
    // Calls the free function of the same name with a callback that shows each message it reports
    // as the warning.
    return ::parseSourceListText(
        text, [this](const QString& message) { showSourceValidationError(message); });
}
