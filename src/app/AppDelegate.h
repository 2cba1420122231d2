#pragma once

#include <QObject>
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

// Adds the application menu (Quit) and the Edit menu to a window's menu bar.
void buildMenuBar(QMainWindow* window);

int runApplication(int argc, char** argv);
