#include "dialogs/AlertRunner.h"

#include <QWidget>

std::optional<int> ScriptedAlertRunner::runModal(const Alert& alert) {
    // Lay the accessory out as a shown alert would, so geometry and focus
    // behave as in the real dialog while the script answers.
    if (alert.accessory) {
        prepareAccessory(alert.accessory);
        alert.accessory->ensurePolished();
    }
    return answer_ ? answer_(alert) : std::nullopt;
}
