#include "app/AppDelegate.h"

#include "app/EditMenu.h"
#include "app/SetupWindowController.h"
#include "dialogs/FocusRingStyle.h"
#include "dialogs/QtAlertRunner.h"

#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>

#include <csignal>

void buildMenuBar(QMainWindow* window, const std::function<void()>& showScheduleStatus) {
    QMenuBar* bar = window->menuBar();

    QMenu* appMenu = bar->addMenu(QStringLiteral("ORBEL ZEVRA"));
    if (showScheduleStatus) {
        QAction* status = appMenu->addAction(QStringLiteral("Schedule Status…"));
        // macOS puts it in the application menu, beside Quit.
        status->setMenuRole(QAction::ApplicationSpecificRole);
        QObject::connect(status, &QAction::triggered, window, showScheduleStatus);
        appMenu->addSeparator();
    }
    QAction* quit = appMenu->addAction(QStringLiteral("Quit ORBEL ZEVRA"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, qApp, &QApplication::quit);

    new EditMenu(bar);
}

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    // Every alert belongs to the setup window.
    alerts_ = std::make_unique<QtAlertRunner>(
        [this]() -> QWidget* { return controller_ ? controller_->window() : nullptr; });
    ControllerSetup setup;
    setup.paths = Paths::forThisUser();
    setup.tools = Tools::forThisSystem();
    setup.alerts = alerts_.get();
    controller_ = std::make_unique<SetupWindowController>(std::move(setup));
    buildMenuBar(controller_->window(),
                 [controller = controller_.get()] { controller->showScheduleStatus(); });
    controller_->window()->show();
    controller_->window()->raise();
    controller_->window()->activateWindow();
}

int runApplication(int argc, char** argv, StatusSurroundings (*statusSurroundings)()) {
    // A write to a pipe whose reader has gone (a keychain tool that exits
    // before reading its input) must fail, not end the app. Blocking SIGPIPE
    // on the writing thread is not enough where the system sends it to the
    // process (macOS), so the whole app ignores it; every child gets the
    // default back (spawnChild; QProcess does so itself).
    std::signal(SIGPIPE, SIG_IGN);
    // Before anything of the GUI exists: the status needs no display.
    if (const std::optional<int> status = answerStatusCommand(argc, argv, statusSurroundings))
        return *status;
    QApplication app(argc, argv);
    QApplication::setStyle(new FocusRingStyle);
    QApplication::setApplicationName(QStringLiteral("ORBEL ZEVRA"));
    QApplication::setApplicationVersion(QStringLiteral(ORBEL_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orbel_icon.png")));
    QApplication::setQuitOnLastWindowClosed(true);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
