#pragma once

#include "dialogs/AlertRunner.h"

#include <functional>

// Shows alerts as real Qt dialogs: the application icon, the message in bold,
// the informative text under it, the accessory, then the buttons.
//
// Every alert belongs to the window that `owner` returns when the alert is
// shown (the setup window): it opens centred over it, application-modal, and
// gives the keyboard focus back to it when it closes.
class QtAlertRunner : public AlertRunner {
  public:
    explicit QtAlertRunner(std::function<QWidget*()> owner = {});
    std::optional<int> runModal(const Alert& alert) override;

  private:
    std::function<QWidget*()> owner_;
};
