/*
 * Checks the setup window controller built by the fixture from setup(): its designed layout, the
 * version label, opening and closing the log panel, output appended to the window and to the setup
 * log file, calls made from other threads, reconfigured buttons, the remembered position and the
 * folder the output log spills into. Tests read the fixture's outputs, statuses and beeps lists to
 * see what the controller reported. Where a test changes setup(), it does so before calling
 * controller() or constructing its own controller, because the values are read when the controller
 * is built.
 */
#include "app/LogView.h"
#include "exec/StreamedProcess.h"
#include "geometry/WindowGeometry.h"
#include "support/ControllerFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QTest>
#include <QThread>
#include <thread>

class WindowTest : public ControllerFixture {};

TEST_F(WindowTest, StartsReadyWithLogoVersionAndFiveButtons) {
    SetupWindowController& c = controller();
    EXPECT_EQ(c.window()->windowTitle(), "ORBEL ZEVRA");
    EXPECT_EQ(c.statusText(), "Ready.");
    EXPECT_EQ(c.versionLabel()->text(), QStringLiteral("v") + ORBEL_VERSION);
    EXPECT_EQ(c.logoDisplaySize(), QSizeF(220, 42));
    // Closed, the window is 520 x 188; opened, the output view spans 146 to 426, and the 14-pixel
    // margin below it gives the 440 of the open height.
    EXPECT_EQ(c.container()->size(), QSize(520, 188));
    EXPECT_EQ(c.logsButton()->text(), "Logs ▸");
    EXPECT_FALSE(c.outputView()->isVisibleTo(c.container()));
    // Button frames are the designed ones, converted to a top-left origin.
    EXPECT_EQ(c.runNowButton()->geometry(), QRect(14, 122 - 28, 89, 28));
    EXPECT_EQ(c.logsButton()->geometry(), QRect(455, 122 - 28, 53, 28));
    EXPECT_EQ(c.statusLabel()->geometry(), QRect(14, 128, 492, 18));
    EXPECT_EQ(c.logoView()->geometry(), QRect(286, 24, 220, 42));
}

TEST_F(WindowTest, VersionRowShowsTextVersionsOnly) {
    // Only text versions are shown. An empty QString, a null QVariant and the double 2.0 all fall
    // back to "v?".
    const struct {
        QVariant version;
        QString shown;
    } cases[] = {{QStringLiteral("2.0"), "v2.0"},
                 {QString(), "v?"},
                 {QVariant(), "v?"},
                 {QVariant(2.0), "v?"}};
    for (const auto& c : cases) {
        // Each case builds a fresh controller on the stack, so the changed version is read at
        // construction.
        setup().version = c.version;
        SetupWindowController controller(setup());
        EXPECT_EQ(controller.versionLabel()->text(), c.shown);
    }
}

TEST_F(WindowTest, MissingLogoMovesVersionRowToTheTop) {
    setup().logoResource = machine.path() + "/no-such-logo.png";
    SetupWindowController& c = controller();
    EXPECT_EQ(c.logoDisplaySize(), QSizeF(0, 0));
    EXPECT_FALSE(c.logoView()->isVisibleTo(c.container()));
    EXPECT_EQ(c.versionLabel()->geometry().top(), 14);
    // Without the logo, the version row sits at 14 and the button row at 36, which is 14 + 16 + 6.
    EXPECT_EQ(c.runNowButton()->geometry().top(), 14 + 16 + 6);
    c.toggleLogs();
    // QRect::bottom() is top + height - 1, so the + 1 places the output view on the first row
    // under the status label.
    EXPECT_EQ(c.outputView()->geometry().top(), c.statusLabel()->geometry().bottom() + 1);
}

TEST_F(WindowTest, LogsOpensAndClosesThePanelAndGreetsOnce) {
    SetupWindowController& c = controller();
    c.logsButton()->click();
    EXPECT_TRUE(c.logsVisible());
    EXPECT_EQ(c.container()->size(), QSize(520, 440));
    EXPECT_EQ(c.logsButton()->text(), "Logs ▾");
    EXPECT_EQ(c.outputView()->geometry(), QRect(14, 146, 492, 280));
    EXPECT_TRUE(c.outputView()->isVisibleTo(c.container()));
    c.logsButton()->click();
    EXPECT_EQ(c.container()->size(), QSize(520, 188));
    EXPECT_EQ(c.logsButton()->text(), "Logs ▸");
    EXPECT_FALSE(c.outputView()->isVisibleTo(c.container()));
    c.logsButton()->click();
    // The panel was opened twice, yet only one greeting reached outputs, the view and the log
    // file.
    EXPECT_EQ(outputs, QStringList{"Logs ready.\n"});
    EXPECT_EQ(c.outputText(), "Logs ready.\n");
    EXPECT_EQ(readAllBytes(machine.paths().setupLog), "Logs ready.\n");
}

// Appends are joined with no separator, and the log file keeps what earlier runs wrote.
TEST_F(WindowTest, AppendsJoinAndReachTheSetupLogAsUtf8AfterEarlierRuns) {
    machine.write(machine.paths().setupLog, "earlier run\n");
    SetupWindowController& c = controller();
    c.appendOutput("abc");
    c.appendOutput("def\n");
    c.appendOutput("→ Running…\n");
    EXPECT_EQ(c.outputView()->visibleRows().first().from, 0);
    // "abc" and "def\n" form one row of six characters, from 0 to 6.
    EXPECT_EQ(c.outputView()->visibleRows().first().to, 6); // abcdef, one row
    EXPECT_EQ(readAllBytes(machine.paths().setupLog),
              QStringLiteral("earlier run\nabcdef\n→ Running…\n").toUtf8());
}

TEST_F(WindowTest, EmptyAppendStillCreatesTheLogFolderAndFile) {
    SetupWindowController& c = controller();
    // An empty append still creates the log folder and an empty file.
    c.appendOutput(QString());
    EXPECT_TRUE(QFile::exists(machine.paths().setupLog));
    EXPECT_EQ(readAllBytes(machine.paths().setupLog), QByteArray());
}

TEST_F(WindowTest, UncreatableLogFolderStillShowsEveryText) {
    // A plain file at the folder's path makes creating the folder fail.
    machine.write(machine.paths().setupLogDir, "a plain file where the folder belongs");
    SetupWindowController& c = controller();
    c.appendOutput("still shown\n");
    c.appendOutput("and this\n");
    // One line says why the setup log is not written, after the text that found it.
    EXPECT_EQ(outputs.size(), 3);
    EXPECT_EQ(outputs.at(0), "still shown\n");
    EXPECT_TRUE(outputs.at(1).startsWith("ERROR: the setup log " + machine.paths().setupLog +
                                         " cannot be written: "))
        << outputs.at(1).toStdString();
    EXPECT_EQ(outputs.at(2), "and this\n");
    EXPECT_EQ(c.statusText(), "Ready.");
}

TEST_F(WindowTest, BackgroundThreadsHandOverInOrderAndMainThreadCallsActAtOnce) {
    SetupWindowController& c = controller();
    // Calls from a thread other than the main one are queued, not applied at once.
    std::thread worker([&c] {
        c.setStatus("from worker");
        for (int i = 0; i < 50; ++i)
            c.appendOutput(QString::number(i) + " ");
    });
    worker.join();
    // Nothing queued has run yet: the main thread has not returned to its loop.
    EXPECT_EQ(c.statusText(), "Ready.");
    EXPECT_EQ(c.outputText(), "");
    c.setStatus("from main");
    EXPECT_EQ(c.statusText(), "from main");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.outputText().endsWith("49 "); }, 10000));
    // The worker's queued status ran after the direct main-thread call, so it wins; the fifty
    // appends arrive in the order they were queued.
    EXPECT_EQ(c.statusText(), "from worker"); // the queued status replaced the main one
    QString expected;
    for (int i = 0; i < 50; ++i)
        expected += QString::number(i) + " ";
    EXPECT_EQ(c.outputText(), expected);
}

TEST_F(WindowTest, TextQueuedAfterTheControllerIsGoneIsDropped) {
    SetupWindowController* c = new SetupWindowController(setup());
    std::thread worker([c] { c->appendOutput("late\n"); });
    worker.join();
    // The controller is deleted before the event loop runs. The queued append must then do
    // nothing, so the log file is never created.
    delete c;
    QCoreApplication::processEvents();
    EXPECT_FALSE(QFile::exists(machine.paths().setupLog));
}

TEST_F(WindowTest, RunNowWhileTheCollectorRunsOnlyBeeps) {
    SetupWindowController& c = controller();
    ChildSpec sleeper;
    sleeper.program = "/bin/sleep";
    sleeper.arguments = {"3"};
    // The sleeper runs for three seconds, so it is still running when the button is clicked and
    // Return is pressed.
    StreamedProcess* collector = startStreamedProcess(&c, sleeper, {});
    ASSERT_NE(collector, nullptr);
    c.setRunningProcess(collector);
    c.runNowButton()->click();
    c.window()->show();
    c.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c.window()));
    QTest::keyClick(c.window(), Qt::Key_Return);
    // The click and the Return key each give one beep and nothing else: no status change and no
    // output.
    EXPECT_EQ(beeps, 2);
    EXPECT_EQ(statuses, QStringList{"Ready."});
    EXPECT_TRUE(outputs.isEmpty());
    // The controller is detached from the still-running sleeper before the fixture ends.
    c.setRunningProcess(nullptr);
}

TEST_F(WindowTest, ConfiguringAButtonAgainKeepsOnlyTheSecondAction) {
    SetupWindowController& c = controller();
    QPushButton button;
    int first = 0, second = 0;
    // The second configureButton() replaces the first action rather than adding to it, so the
    // first lambda ran only once.
    c.configureButton(&button, [&] { ++first; });
    button.click();
    c.configureButton(&button, [&] { ++second; });
    button.click();
    button.click();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
}

TEST_F(WindowTest, WindowPositionIsRememberedAcrossRuns) {
    {
        SetupWindowController& c = controller();
        c.window()->show();
        c.window()->move(123, 77);
    }
    // A fresh controller for the same home folder restores the saved position.
    TearDown();
    SetupWindowController again(setup());
    again.window()->show();
    EXPECT_EQ(again.window()->pos(), QPoint(123, 77));
}

// The output log's text spills to a file in the user's cache folder (a folder
// of ours that only the user may enter), never to the temporary folder.
TEST_F(WindowTest, OutputLogSpillsIntoTheUsersCacheFolder) {
    SetupWindowController& c = controller();
    const QString folder = machine.paths().logSpillDir;
    ASSERT_TRUE(c.outputLog().inFile());
    const QFileDevice::Permissions mode = QFileInfo(folder).permissions();
    // In QFileDevice::Permissions, 0x0077 covers every group and other bit, so the result must be
    // zero.
    EXPECT_EQ(mode & 0x0077, 0) << "group or others may enter " << folder.toStdString();
    EXPECT_TRUE(
        mode.testFlags(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    // The file has no name; the process's open files show where it is.
    QStringList spills;
    // Each entry in /proc/self/fd is a symbolic link to an open file. Entries whose target has the
    // spill name prefix are the spill files.
    for (const QFileInfo& fd : QDir("/proc/self/fd").entryInfoList(QDir::System | QDir::Files)) {
        const QString target = fd.symLinkTarget();
        if (target.contains("orbel-zevra-log."))
            spills << target;
    }
    ASSERT_FALSE(spills.isEmpty());
    for (const QString& spill : spills)
        EXPECT_TRUE(spill.startsWith(folder + "/")) << spill.toStdString();
}
