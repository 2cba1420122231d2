#pragma once

#include "platform/Alert.h"

#include <functional>
#include <optional>

// The one seam through which every modal alert runs. Returns the index of the
// pressed button, or nothing when the alert was closed in any other way.
class AlertRunner {
  public:
    virtual ~AlertRunner();
    virtual std::optional<int> runModal(const Alert& alert) = 0;

    // Convenience: whether the button at index 0 was pressed.
    bool firstButtonPressed(const Alert& alert) { return runModal(alert) == 0; }
};

// Readies an accessory to be shown in an alert. An alert's accessory is a form:
// Tab and Shift+Tab move between its fields, also out of a multi-line editor.
void prepareAccessory(QWidget* accessory);

// Answers alerts from a script instead of showing them: the answer function
// sees the real accessory widgets (it may type into them) and picks a button.
class ScriptedAlertRunner : public AlertRunner {
  public:
    using Answer = std::function<std::optional<int>(const Alert&)>;
    explicit ScriptedAlertRunner(Answer answer) : answer_(std::move(answer)) {}
    std::optional<int> runModal(const Alert& alert) override;

  private:
    Answer answer_;
};
