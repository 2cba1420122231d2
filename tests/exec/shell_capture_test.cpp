/*
 * Runs real commands through /bin/bash with runShellCaptureSync and runShellCapture. It pins down
 * that a capture returns standard output alone, untrimmed, whatever the exit status, and empty
 * text when the shell is missing or the output is not UTF-8. The asynchronous form delivers its
 * completion off the main thread, except for a missing shell, which completes before the call
 * returns. shellQuote is checked by round-tripping values through the same shell, and the trace
 * must name the cause of an empty result without the command text.
 */
#include "exec/ShellCapture.h"
#include "platform/ShellQuote.h"
#include "support/CategoryTrace.h"
#include "support/TempDirs.h"

#include <QProcess>
#include <QTest>
#include <QThread>
#include <atomic>
#include <gtest/gtest.h>

#include <csignal>
#include <mutex>

namespace {

const QString bash = QStringLiteral("/bin/bash");

// Written by the completion on another thread and polled from the test's thread, so every read and
// write holds the lock.
struct AsyncResult {
    std::mutex lock;
    bool done = false;
    QString text;
    Qt::HANDLE thread = nullptr;
};

} // namespace

TEST(ShellCapture, ReturnsStandardOutputOnlyUntrimmedWhateverTheExitStatus) {
    const struct {
        const char* cmd;
        QString expected;
    } cases[] = {
        {"printf 'abc\\n'", "abc\n"},
        {"echo oops >&2", ""},
        {"printf x; exit 1", "x"},
        {"printf 'ok\\xff'", ""}, // not UTF-8: the whole result is empty
        {"printf '→ Running…'", "→ Running…"},
        {"head -c 300000 /dev/zero | tr '\\0' a; head -c 300000 /dev/zero >&2",
         QString(300000, 'a')},
    };
    // Each command runs both blocking and asynchronously, so both forms meet the same expected
    // text; the last case writes 300000 bytes to each stream and expects only standard output's
    // a's back.
    for (const auto& c : cases) {
        EXPECT_EQ(runShellCaptureSync(bash, c.cmd), c.expected) << c.cmd;
        AsyncResult result;
        runShellCapture(bash, c.cmd, [&result](const QString& text) {
            std::lock_guard guard(result.lock);
            result.text = text;
            result.thread = QThread::currentThreadId();
            result.done = true;
        });
        // Spins the event loop for up to ten seconds; done is read under the lock because the
        // completion sets it from another thread.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                std::lock_guard guard(result.lock);
                return result.done;
            },
            10000));
        EXPECT_EQ(result.text, c.expected) << c.cmd;
        EXPECT_NE(result.thread, QThread::currentThreadId())
            << "completion must arrive off the main thread";
    }
}

TEST(ShellCapture, MissingShellCompletesAtOnceWithEmptyText) {
    TempMachine machine;
    const QString missing = machine.path() + "/no-bash";
    bool called = false;
    QString text = "unset";
    runShellCapture(missing, "echo hi", [&](const QString& t) {
        called = true;
        text = t;
    });
    // No wait is needed here: with a missing shell the completion has already run by the time
    // runShellCapture returns.
    EXPECT_TRUE(called);
    EXPECT_EQ(text, "");
    EXPECT_EQ(runShellCaptureSync(missing, "echo hi"), "");
}

TEST(ShellCapture, RunsAsLoginShellReadingTheHomeProfile) {
    TempMachine machine;
    machine.write("home/.bash_profile", "export ORBEL_PROFILE_MARK=read\n");
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points at the temporary home so the login shell reads that .bash_profile, and it is put
    // back right after the run.
    qputenv("HOME", machine.home().toUtf8());
    const QString out = runShellCaptureSync(bash, "printf %s \"$ORBEL_PROFILE_MARK\"");
    qputenv("HOME", oldHome);
    EXPECT_EQ(out, "read");
}

TEST(ShellCapture, InputReachesTheCommandOnStandardInput) {
    EXPECT_EQ(runShellCaptureSync(bash, "cat", "secret with 'quotes'\n"), "secret with 'quotes'\n");
}

TEST(ShellQuote, KnownForms) {
    EXPECT_EQ(shellQuote("O'Brien"), "'O'\\''Brien'");
    EXPECT_EQ(shellQuote(""), "''");
    EXPECT_EQ(shellQuote("a b $HOME `x` \"q\""), "'a b $HOME `x` \"q\"'");
}

TEST(ShellQuote, HostileValuesRoundTripThroughRealBash) {
    const QStringList values = {
        "",
        "O'Brien",
        "''''",
        "a b  c ",
        " lead and trail ",
        "$HOME ${PATH} $(id) `id`",
        "\"double\" \\back\\slash\\",
        "semi; rm -rf / && echo | cat > x < y",
        "glob * ? [a-z] ~",
        "line1\nline2\r\n\ttab",
        "ümlaut → … 𝄞",
        "!history !! ^caret^",
        "'$(printf pwned)'",
    };
    for (const QString& value : values) {
        const QString cmd = QStringLiteral("printf %s ") + shellQuote(value);
        EXPECT_EQ(runShellCaptureSync(bash, cmd), value) << value.toStdString();
    }
}

TEST(ShellCapture, TraceTellsApartTheCausesOfAnEmptyResultWithoutTheCommand) {
    TempMachine machine;
    const struct {
        QString shell;
        const char* cmd;
        const char* traced;
    } cases[] = {
        {machine.path() + "/no-bash", "echo s3cret", "not an executable file"},
        {bash, "printf 's3cret\\xff'", "not UTF-8"},
        {bash, "true s3cret", "printed nothing"},
    };
    for (const auto& c : cases) {
        // The trace collects the orbel.exec category for this scope; each case must name its own
        // cause and never the word s3cret from the command.
        const CategoryTrace trace("orbel.exec");
        EXPECT_EQ(runShellCaptureSync(c.shell, c.cmd), "") << c.cmd;
        const QString traced = CategoryTrace::text();
        EXPECT_TRUE(traced.contains(c.traced)) << c.cmd << ": " << traced.toStdString();
        EXPECT_FALSE(traced.contains("s3cret")) << traced.toStdString();
    }
}

// The app ignores SIGPIPE; a captured command still starts with the default,
// as from a shell (a pipeline's writer ends when its reader has gone).
TEST(ShellCapture, CommandsStartWithTheDefaultBrokenPipeSignal) {
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    // SIGPIPE is ignored in this process only around the run. The expected 141 therefore shows the
    // child reset the signal to its default; had it inherited the ignore, yes would not be killed
    // by it.
    sigaction(SIGPIPE, &ignore, &previous);
    const QString out =
        runShellCaptureSync(bash, "yes | head -n 1 >/dev/null; echo \"${PIPESTATUS[0]}\"");
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(out, QStringLiteral("141\n")) << "yes ended by SIGPIPE (128 + 13)";
}
