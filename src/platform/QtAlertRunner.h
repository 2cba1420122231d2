#pragma once

#include "platform/AlertRunner.h"

// Shows alerts as real Qt dialogs: the application icon, the message in bold,
// the informative text under it, the accessory, then the buttons.
class QtAlertRunner : public AlertRunner {
public:
    std::optional<int> runModal(const Alert& alert) override;
};
