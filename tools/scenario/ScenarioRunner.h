#pragma once

#include "Sandbox.h"

#include "app/SetupWindowController.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QTcpServer>
#include <memory>
#include <optional>

// Drives the real window controller through a scenario's steps and writes the
// transcript of what the window did.
class ScenarioRunner {
  public:
    ScenarioRunner(const QJsonObject& scenario, const Sandbox& sandbox);
    ~ScenarioRunner();

    // Runs every step; returns false (with reason()) at the first mismatch.
    bool run();
    QString reason() const { return reason_; }

  private:
    void fillAlert(const Alert& alert, const QJsonObject& step);
    void keepOpenWhileOthersAnswer(const Alert& alert, const QJsonObject& step);
    std::optional<int> buttonToPress(const Alert& alert, const QJsonObject& step);
    std::optional<int> answerAlert(const Alert& alert);
    void runStep(const QJsonObject& step);
    void triggerMenuItem(const QString& title);
    void fail(const QString& why);
    QJsonObject describeAlert(const Alert& alert) const;

    QJsonObject scenario_;
    Sandbox sandbox_;
    QJsonArray steps_;
    int next_ = 0;
    QString reason_;
    bool failed_ = false;
    std::unique_ptr<ScriptedAlertRunner> alerts_;
    std::unique_ptr<SetupWindowController> controller_;
    QList<QTcpServer*> listeners_;
};
