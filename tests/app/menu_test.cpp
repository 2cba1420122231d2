// The menu bar: its items, Quit, and Edit commands that reach the focused
// widget and are offered only when that widget can carry them out.
#include "app/AppDelegate.h"
#include "app/EditMenu.h"
#include "dialogs/QtAlertRunner.h"
#include "platform/MainQueue.h"
#include "standin/Waiting.h"
#include "support/ControllerFixture.h"
#include "support/WhenShown.h"

#include <QAction>
#include <QClipboard>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

namespace {

// A widget that is neither a text field nor a text view, yet can copy and
// select all, and says when it has something to copy, as the output log does.
class Copier : public QWidget {
    Q_OBJECT
    Q_PROPERTY(bool copyAvailable MEMBER selection)

  public:
    Copier() { setFocusPolicy(Qt::StrongFocus); }
    bool selection = false;
    int copies = 0;

  public Q_SLOTS:
    void copy() { ++copies; }
    void selectAll() {
        selection = true;
        Q_EMIT copyAvailable(true);
    }

  Q_SIGNALS:
    void copyAvailable(bool available);
};

QList<QAction*> editActions(QMainWindow& window) {
    return window.menuBar()->actions().at(1)->menu()->actions();
}

// The enabled Edit items, by title.
QStringList enabledItems(QMainWindow& window) {
    QStringList titles;
    for (QAction* action : editActions(window))
        if (!action->isSeparator() && action->isEnabled())
            titles << action->text();
    return titles;
}

QAction* item(QMainWindow& window, const QString& title) {
    for (QAction* action : editActions(window))
        if (action->text() == title)
            return action;
    return nullptr;
}

} // namespace

TEST(MenuTest, QuitMenuThenEditMenuWithItsItemsKeysAndOrder) {
    QMainWindow window;
    buildMenuBar(&window);
    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_EQ(menus.size(), 2);
    const QList<QAction*> appItems = menus.at(0)->menu()->actions();
    ASSERT_EQ(appItems.size(), 1);
    EXPECT_EQ(appItems.at(0)->text(), "Quit ORBEL ZEVRA");
    EXPECT_EQ(appItems.at(0)->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));

    EXPECT_EQ(menus.at(1)->menu()->title(), "Edit");
    const struct {
        QString title;
        QKeySequence keys;
    } expected[] = {
        {"Undo", QKeySequence(Qt::CTRL | Qt::Key_Z)},
        {"Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)},
        {"", QKeySequence()}, // separator
        {"Cut", QKeySequence(Qt::CTRL | Qt::Key_X)},
        {"Copy", QKeySequence(Qt::CTRL | Qt::Key_C)},
        {"Paste", QKeySequence(Qt::CTRL | Qt::Key_V)},
        {"Select All", QKeySequence(Qt::CTRL | Qt::Key_A)},
    };
    const QList<QAction*> editItems = editActions(window);
    ASSERT_EQ(editItems.size(), int(std::size(expected)));
    for (int i = 0; i < editItems.size(); ++i) {
        EXPECT_EQ(editItems.at(i)->isSeparator(), expected[i].title.isEmpty()) << i;
        EXPECT_EQ(editItems.at(i)->text(), expected[i].title) << i;
        EXPECT_EQ(editItems.at(i)->shortcut(), expected[i].keys) << i;
    }
}

TEST(MenuTest, QuitAndItsKeyEndTheApplication) {
    for (const bool byKey : {false, true}) {
        QMainWindow window;
        buildMenuBar(&window);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QAction* quit = window.menuBar()->actions().at(0)->menu()->actions().at(0);
        QTimer::singleShot(0, &window, [&window, quit, byKey] {
            if (byKey)
                QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
            else
                quit->trigger();
        });
        QTimer guard;
        guard.setSingleShot(true);
        QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
        guard.start(3000);
        EXPECT_EQ(QApplication::exec(), 0) << (byKey ? "Ctrl+Q" : "Quit item") << " did not quit";
    }
}

class EditMenuTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto* view = new QWidget;
        auto* layout = new QVBoxLayout(view);
        secure->setEchoMode(QLineEdit::Password);
        readOnly->setReadOnly(true);
        log->setReadOnly(true);
        for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(secure),
                           static_cast<QWidget*>(readOnly), static_cast<QWidget*>(log),
                           static_cast<QWidget*>(button), static_cast<QWidget*>(copier)})
            layout->addWidget(w);
        window.setCentralWidget(view);
        buildMenuBar(&window);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        QGuiApplication::clipboard()->setText(QStringLiteral("clip"));
    }

  public:
    QMainWindow window;
    QLineEdit* field = new QLineEdit;
    QLineEdit* secure = new QLineEdit;
    QLineEdit* readOnly = new QLineEdit;
    QPlainTextEdit* log = new QPlainTextEdit;
    QPushButton* button = new QPushButton(QStringLiteral("Run now"));
    Copier* copier = new Copier;
};

TEST_F(EditMenuTest, ItemsAreEnabledOnlyForWhatTheFocusedWidgetCanDo) {
    const struct {
        const char* what;
        std::function<QWidget*(EditMenuTest&)> focus;
        QStringList enabled;
    } cases[] = {
        {"empty field", [](EditMenuTest& t) { return t.field; }, {"Paste"}},
        {"field with a selection",
         [](EditMenuTest& t) {
             t.field->setText("abc");
             t.field->selectAll();
             return t.field;
         },
         {"Cut", "Copy", "Paste", "Select All"}},
        {"masked field with a selection",
         [](EditMenuTest& t) {
             t.secure->setText("secret");
             t.secure->selectAll();
             return t.secure;
         },
         {"Paste", "Select All"}},
        {"read-only field with a selection",
         [](EditMenuTest& t) {
             t.readOnly->setText("shown");
             t.readOnly->selectAll();
             return t.readOnly;
         },
         {"Copy", "Select All"}},
        {"log without a selection",
         [](EditMenuTest& t) {
             t.log->setPlainText("line\n");
             return t.log;
         },
         {"Select All"}},
        {"button", [](EditMenuTest& t) { return t.button; }, {}},
        {"other widget that can copy, nothing selected",
         [](EditMenuTest& t) { return t.copier; },
         {"Select All"}},
        {"nothing focused", [](EditMenuTest&) { return nullptr; }, {}},
    };
    for (const auto& c : cases) {
        if (QWidget* target = c.focus(*this))
            target->setFocus(Qt::OtherFocusReason);
        else if (QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();
        EXPECT_EQ(enabledItems(window), c.enabled) << c.what;
    }
}

TEST_F(EditMenuTest, ItemsFollowTheFocusedWidgetAsItChanges) {
    field->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(enabledItems(window), QStringList({"Paste"}));
    QTest::keyClicks(field, "ab");
    EXPECT_EQ(enabledItems(window), QStringList({"Undo", "Paste", "Select All"}));
    QTest::keyClick(field, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(enabledItems(window), QStringList({"Undo", "Cut", "Copy", "Paste", "Select All"}));

    log->setPlainText("line one\n");
    log->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(enabledItems(window), QStringList({"Select All"}));
    item(window, "Select All")->trigger();
    EXPECT_EQ(enabledItems(window), QStringList({"Copy", "Select All"}));
}

TEST_F(EditMenuTest, CommandsReachTheFocusedWidget) {
    field->setText("abc");
    field->setFocus(Qt::OtherFocusReason);
    item(window, "Select All")->trigger();
    EXPECT_EQ(field->selectedText(), "abc");
    item(window, "Copy")->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc");
    item(window, "Cut")->trigger();
    EXPECT_EQ(field->text(), "");
    item(window, "Paste")->trigger();
    item(window, "Paste")->trigger();
    EXPECT_EQ(field->text(), "abcabc");
    item(window, "Undo")->trigger();
    EXPECT_NE(field->text(), "abcabc");
    item(window, "Redo")->trigger();
    EXPECT_EQ(field->text(), "abcabc");

    // A masked field gives nothing away, even when asked directly.
    secure->setText("secret");
    secure->setFocus(Qt::OtherFocusReason);
    secure->selectAll();
    perform(secure, EditCommand::Copy);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "abc");

    copier->setFocus(Qt::OtherFocusReason);
    item(window, "Select All")->trigger();
    item(window, "Copy")->trigger();
    EXPECT_EQ(copier->copies, 1);
}

// The menu belongs to the setup window, yet its commands reach the field of an
// alert open over it.
class EditMenuInAlertTest : public ControllerFixture {};

TEST_F(EditMenuInAlertTest, PasteAndSelectAllReachTheFieldOfAnOpenAlert) {
    QtAlertRunner runner([this]() -> QWidget* { return controller().window(); });
    setup().alerts = &runner;
    QMainWindow* window = controller().window();
    buildMenuBar(window);
    window->show();
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    QGuiApplication::clipboard()->setText(QStringLiteral("ABC"));
    whenShown([window](QDialog* dialog) {
        item(*window, "Paste")->trigger();
        item(*window, "Select All")->trigger();
        auto* field = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_TRUE(field);
        EXPECT_EQ(field->selectedText(), "ABC");
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    EXPECT_EQ(
        controller().promptManyFields("Client org details", "", {"Client ID"}, std::nullopt, {}),
        QStringList({"ABC"}));
}

// Schedule Status… stands above Quit in the application menu, gathers the
// status away from the main thread and shows its text in one information
// alert; the window's status line and output log stay as they were.
class ScheduleStatusMenuTest : public ControllerFixture {};

TEST_F(ScheduleStatusMenuTest, ShowsTheStatusOfTheMachineInAnInformationAlert) {
    // A cron entry whose daemon does not run, and nothing else of the setup.
    const QString entry = setup().paths.cronEntry;
    ASSERT_FALSE(machine.write(entry, "30 1,5,9,13,17,21 * * * root /bin/true\n").isEmpty());
    std::atomic<bool> askedOnMainThread{false};
    setup().schedulerProbe.runs = [&askedOnMainThread](const QString&) {
        askedOnMainThread = askedOnMainThread || isMainThread();
        return false;
    };
    setup().schedulerProbe.administrator = [] { return false; };
    const QString expected = scheduleStatusText(
        gatherScheduleStatus(setup().paths, setup().tools, setup().schedulerProbe));
    askedOnMainThread = false; // that was the test's own look

    SetupWindowController& c = controller();
    buildMenuBar(c.window(), [&c] { c.showScheduleStatus(); });
    const QList<QAction*> appItems = c.window()->menuBar()->actions().at(0)->menu()->actions();
    ASSERT_EQ(appItems.size(), 3);
    EXPECT_EQ(appItems.at(0)->text(), QStringLiteral("Schedule Status…"));
    EXPECT_TRUE(appItems.at(1)->isSeparator());
    EXPECT_EQ(appItems.at(2)->text(), "Quit ORBEL ZEVRA");

    const QStringList statusesBefore = statuses;
    const QStringList outputsBefore = outputs;
    answerNext([](const Alert&) { return 0; });
    appItems.at(0)->trigger();
    EXPECT_TRUE(shownAlerts().empty()) << "the alert came before the status was gathered";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shownAlerts().empty(); }, 10000));
    const Alert& alert = shownAlerts().front();
    EXPECT_EQ(alert.message, "Schedule Status");
    EXPECT_EQ(alert.informative + "\n", expected);
    EXPECT_TRUE(alert.informative.startsWith(
        QStringLiteral("Schedule: cron entry %1, every 4 hours from 01:30\nScheduler: cron, not "
                       "running\nNext run: none\n")
            .arg(entry)))
        << alert.informative.toStdString();
    EXPECT_TRUE(alert.informative.contains("\n- No cron daemon is running on this machine"));
    EXPECT_EQ(alert.style, AlertStyle::Default);
    EXPECT_EQ(alert.buttons, QStringList{"OK"});
    EXPECT_FALSE(askedOnMainThread);
    drainMainQueue();
    EXPECT_EQ(statuses, statusesBefore);
    EXPECT_EQ(outputs, outputsBefore);
}

#include "menu_test.moc"
