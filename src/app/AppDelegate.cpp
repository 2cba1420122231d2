#include "app/AppDelegate.h"

#include "app/SetupWindowController.h"
#include "platform/QtAlertRunner.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>

namespace {

// Sends an edit command to whichever text widget has the keyboard focus.
template <typename LineAction, typename TextAction>
void sendToFocusedText(LineAction lineAction, TextAction textAction) {
    QWidget* focus = QApplication::focusWidget();
    if (auto* line = qobject_cast<QLineEdit*>(focus))
        (line->*lineAction)();
    else if (auto* text = qobject_cast<QPlainTextEdit*>(focus))
        (text->*textAction)();
}

template <typename LineAction, typename TextAction>
QAction* addEditAction(QMenu* menu, const QString& title, const QKeySequence& keys,
                       LineAction lineAction, TextAction textAction) {
    QAction* action = menu->addAction(title);
    action->setShortcut(keys);
    action->setShortcutContext(Qt::ApplicationShortcut);
    QObject::connect(action, &QAction::triggered, action,
                     [lineAction, textAction] { sendToFocusedText(lineAction, textAction); });
    return action;
}

} // namespace

void buildMenuBar(QMainWindow* window) {
    QMenuBar* bar = window->menuBar();

    QMenu* appMenu = bar->addMenu(QStringLiteral("ORBEL ZEVRA"));
    QAction* quit = appMenu->addAction(QStringLiteral("Quit ORBEL ZEVRA"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::ApplicationShortcut);
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, qApp, &QApplication::quit);

    QMenu* edit = bar->addMenu(QStringLiteral("Edit"));
    addEditAction(edit, QStringLiteral("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), &QLineEdit::undo,
                  &QPlainTextEdit::undo);
    addEditAction(edit, QStringLiteral("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                  &QLineEdit::redo, &QPlainTextEdit::redo);
    edit->addSeparator();
    addEditAction(edit, QStringLiteral("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), &QLineEdit::cut,
                  &QPlainTextEdit::cut);
    addEditAction(edit, QStringLiteral("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), &QLineEdit::copy,
                  &QPlainTextEdit::copy);
    addEditAction(edit, QStringLiteral("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V),
                  &QLineEdit::paste, &QPlainTextEdit::paste);
    addEditAction(edit, QStringLiteral("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A),
                  &QLineEdit::selectAll, &QPlainTextEdit::selectAll);
}

AppDelegate::AppDelegate() = default;
AppDelegate::~AppDelegate() = default;

void AppDelegate::applicationDidFinishLaunching() {
    alerts_ = std::make_unique<QtAlertRunner>();
    ControllerSetup setup;
    setup.paths = Paths::forThisUser();
    setup.tools = Tools::forThisSystem();
    setup.alerts = alerts_.get();
    controller_ = std::make_unique<SetupWindowController>(std::move(setup));
    buildMenuBar(controller_->window());
    controller_->window()->show();
    controller_->window()->raise();
    controller_->window()->activateWindow();
}

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("ORBEL ZEVRA"));
    QApplication::setApplicationVersion(QStringLiteral(ORBEL_VERSION));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/orbel_icon.png")));
    QApplication::setQuitOnLastWindowClosed(true);
    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    return app.exec();
}
