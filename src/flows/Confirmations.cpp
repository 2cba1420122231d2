// The three yes/no dialogs of the configuration flows.
#include "app/SetupWindowController.h"
#include "prompts/ConfirmationTexts.h"

bool SetupWindowController::confirmSetupIntro() {
    Alert alert;
    alert.message = QStringLiteral("Set up ORBEL ZEVRA Collector");
    alert.informative = setupIntroText();
    alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Cancel")};
    // True only for the first button, Continue; Cancel or closing gives false.
    return alerts().firstButtonPressed(alert);
}

bool SetupWindowController::confirmSourceSummary(const QList<MonitoredSource>& sources) {
    Alert alert;
    alert.message = QStringLiteral("Confirm monitored sources");
    alert.informative = sourceSummaryText(sources);
    // "Go back" returns false, and gatherSources treats that as a cancel of the whole chain.
    alert.buttons = {QStringLiteral("Continue"), QStringLiteral("Go back")};
    return alerts().firstButtonPressed(alert);
}

bool SetupWindowController::confirmReachabilityWarnings(const QStringList& warnings) {
    // With no warnings no dialog is shown and the flow continues as if the user had pressed
    // "Continue anyway".
    if (warnings.isEmpty())
        return true;
    Alert alert;
    alert.style = AlertStyle::Warning;
    alert.message = QStringLiteral("Some local BIMcloud sources did not respond");
    alert.informative = reachabilityWarningsText(warnings);
    alert.buttons = {QStringLiteral("Continue anyway"), QStringLiteral("Cancel setup")};
    return alerts().firstButtonPressed(alert);
}
