#pragma once

#include "app/SetupWindowController.h"
#include "dialogs/AlertRunner.h"
#include "support/TempDirs.h"

#include <QStringList>
#include <deque>
#include <gtest/gtest.h>
#include <memory>

// A real window controller on a throw-away machine, with alerts answered by a
// queue of scripted answers (each sees the real alert and its accessory).
class ControllerFixture : public ::testing::Test {
  protected:
    using Answer = ScriptedAlertRunner::Answer;

    void SetUp() override;
    void TearDown() override;

    // Builds the controller; call again after changing setup options.
    SetupWindowController& controller();
    ControllerSetup& setup() { return setup_; }
    // Ends the controller; the next controller() builds one with the setup as it is then.
    void forgetController() { controller_.reset(); }

    void answerNext(Answer answer) { answers_.push_back(std::move(answer)); }
    const std::vector<Alert>& shownAlerts() const { return shown_; }

    QStringList statuses;
    QStringList outputs;
    int beeps = 0;
    TempMachine machine;

  private:
    ControllerSetup setup_;
    std::deque<Answer> answers_;
    std::vector<Alert> shown_;
    std::unique_ptr<ScriptedAlertRunner> alerts_;
    std::unique_ptr<SetupWindowController> controller_;
};
