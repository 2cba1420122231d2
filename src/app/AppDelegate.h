#pragma once

#include "schedule/StatusCommand.h"

#include <QObject>
#include <functional>
#include <memory>

class QMainWindow;
class SetupWindowController;
class QtAlertRunner;

// Owns the one window controller for the whole run and builds the menu bar.
class AppDelegate : public QObject {
    Q_OBJECT

  public:
    AppDelegate();
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    SetupWindowController* controller() const { return controller_.get(); }

  private:
    std::unique_ptr<QtAlertRunner> alerts_;
    std::unique_ptr<SetupWindowController> controller_;
};

// Adds the application menu and the Edit menu to a window's menu bar. The
// application menu holds "Schedule Status…" (when showScheduleStatus is
// given, which it then calls) above "Quit ORBEL ZEVRA".
void buildMenuBar(QMainWindow* window, const std::function<void()>& showScheduleStatus = {});

// Answers `--status` without a window (StatusCommand.h), else starts the app.
int runApplication(int argc, char** argv, StatusSurroundings (*statusSurroundings)());
