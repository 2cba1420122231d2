// The administrator check at the start of the privileged flows: a user who
// plainly cannot get administrator rights is told so before typing anything.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "exec/AdministratorCheck.h"

bool SetupWindowController::administratorRightsAvailable(const QString& action) {
    // A check that cannot say lets the flow go on: the privileged run itself
    // then names why it was refused.
    if (checkAdministratorRights(tools()) != AdministratorRights::Cannot)
        return true;
    Alert alert;
    alert.message = QStringLiteral("Administrator account needed");
    alert.informative =
        action + QStringLiteral(" needs an administrator account of this computer. Ask an "
                                "administrator to run it, or to make your account an "
                                "administrator.");
    alert.style = AlertStyle::Warning;
    alert.buttons = {QStringLiteral("OK")};
    alerts().runModal(alert);
    reportFailure(*this, action + QStringLiteral(" needs an administrator account of this "
                                                 "computer; nothing was changed.\n"));
    return false;
}
