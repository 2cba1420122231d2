// Completions of commands that end on background threads reach the window
// controller only on the main thread, and only while it exists.
#include "platform/MainQueue.h"
#include "support/StandInControllerFixture.h"

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <thread>

class CompletionDelivery : public StandInControllerFixture {};

TEST_F(CompletionDelivery, ShellCaptureCompletesOnTheMainThread) {
    SetupWindowController& c = controller();
    std::optional<QString> output;
    bool onMain = false;
    c.runShellCapture("echo captured", [&](const QString& text) {
        output = text;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return output.has_value(); }, 10000));
    EXPECT_EQ(*output, "captured\n");
    EXPECT_TRUE(onMain);
}

// The controller goes while commands are still running (as when the
// application quits with a lookup under way): their completions never run,
// whichever moment the command ends at.
TEST_F(CompletionDelivery, CompletionsOutlivingTheControllerNeverRun) {
    std::atomic<int> ran{0};
    {
        SetupWindowController gone(setup());
        for (const char* cmd : {"true", "echo quick", "sleep 0.1; echo slow", "sleep 0.3"})
            gone.runShellCapture(cmd, [&ran](const QString&) { ++ran; });
    }
    // What is checked is that nothing arrives: long enough for every command
    // to have ended (the slowest after 0.3 s) and handed its result over.
    QTest::qWait(800);
    EXPECT_EQ(ran.load(), 0);
}

TEST(MainQueue, GuardedWorkRunsInOrderOnlyWhileItsGuardLives) {
    QStringList ran;
    auto kept = std::make_unique<MainThreadGuard>();
    auto dropped = std::make_unique<MainThreadGuard>();
    std::thread([&, keptToken = kept->token(), droppedToken = dropped->token()] {
        runOnMainQueue(keptToken, [&ran] { ran << "first"; });
        runOnMainQueue(droppedToken, [&ran] { ran << "dropped"; });
        runOnMainQueue([&ran] { ran << "unguarded"; });
        runOnMainQueue(keptToken, [&ran] { ran << "last"; });
    }).join();
    dropped.reset();
    EXPECT_TRUE(ran.isEmpty()) << "queued work ran before the main thread got to it";
    // The queue runs in order: once the last item ran, so has every other.
    static_cast<void>(QTest::qWaitFor([&] { return ran.contains("last"); }, 10000));
    EXPECT_EQ(ran, (QStringList{"first", "unguarded", "last"}));
}
