#include "exec/AppleScriptQuote.h"
#include "exec/ChildSpawn.h"
#include "platform/ShellQuote.h"
#include "support/TempDirs.h"
#include "support/ToolRun.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <cstring>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A secret that a shell would mangle at every turn if any layer quoted it wrongly.
const QString kAwkwardSecret = QStringLiteral("pa'ss \"word\" \\ $HOME `id` %s\nsecond line\\\n");

// A script that stores its first argument exactly, writes to both streams and
// ends with status 7; the command text runs it with the secret as one word.
struct ArgumentProbe {
    explicit ArgumentProbe(const TempMachine& machine)
        : received(machine.path() + QStringLiteral("/received arg")),
          script(machine.write(QStringLiteral("probe it's.sh"), "printf '%s' \"$1\" > \"$2\"\n"
                                                                "echo to-stdout\n"
                                                                "echo to-stderr >&2\n"
                                                                "exit 7\n")) {}

    QString commandText(const QString& secret) const {
        return QStringLiteral("/bin/bash ") + shellQuote(script) + QLatin1Char(' ') +
               shellQuote(secret) + QLatin1Char(' ') + shellQuote(received) +
               QStringLiteral("\necho after-a-line-feed");
    }

    QString received;
    QString script;
};

QStringList statementArguments(const QString& commandText) {
    return {QStringLiteral("-e"), administratorStatement(commandText)};
}

TEST(OsascriptDouble, RunsTheCommandTextExactlyAndRecordsIt) {
    TempMachine machine;
    const ArgumentProbe probe(machine);
    const QString log = machine.path() + QStringLiteral("/privileged.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_PRIVILEGED_LOG"), log);

    const QString first = probe.commandText(kAwkwardSecret);
    const ToolRun run = runTool(QStringLiteral(ORBEL_OSASCRIPT_DOUBLE), statementArguments(first),
                                QByteArray(), env);
    ASSERT_TRUE(run.finished);
    // The text's first line ends with the script's status, so the last line decides.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArrayLiteral("to-stdout\nafter-a-line-feed\n"));
    EXPECT_EQ(run.err, QByteArrayLiteral("to-stderr\n"));
    EXPECT_EQ(readAllBytes(probe.received), kAwkwardSecret.toUtf8());

    const QString second = QStringLiteral("exit 3");
    const ToolRun failing = runTool(QStringLiteral(ORBEL_OSASCRIPT_DOUBLE),
                                    statementArguments(second), QByteArray(), env);
    EXPECT_EQ(failing.exitCode, 3);

    EXPECT_EQ(readAllBytes(log), first.toUtf8() + "\n----\n" + second.toUtf8() + "\n----\n");
}

// With ORBEL_ZEVRA_OSASCRIPT_MODE=macos the double answers as macOS's own
// runner: the output at the end with carriage returns for line feeds (the
// last one dropped), standard error dropped on success; a failure as one
// "execution error" line carrying the shell's message and status, exit 1; a
// cancelled authorisation as -128. Without the mode, a cancel answers as
// pkexec's dismissal does through the product's runner.
TEST(OsascriptDouble, AnswersAsTheRunnerOfTheModeItIsIn) {
    const struct {
        const char* name;
        bool macos;
        bool cancel;
        QString command;
        int exitCode;
        QByteArray out; // "N" in err stands for the statement's length
        QByteArray err;
    } cases[] = {
        {"several lines", true, false,
         QStringLiteral("printf 'one\\n\\ntwo \\342\\206\\222\\n\\n'; echo dropped >&2"), 0,
         "one\r\rtwo \xe2\x86\x92\r", ""},
        {"no trailing line feed", true, false, QStringLiteral("printf 'a\nb'"), 0, "a\rb", ""},
        {"failure with a message", true, false,
         QStringLiteral("echo lost; printf 'ERROR: bad\nsecond line\n' >&2; exit 4"), 1, "",
         "0:N: execution error: ERROR: bad\rsecond line (4)\n"},
        {"failure without a message", true, false, QStringLiteral("echo lost; exit 2"), 1, "",
         "0:N: execution error: The command exited with a non-zero status. (2)\n"},
        {"cancel", true, true, QStringLiteral("echo ran"), 1, "",
         "0:N: execution error: User canceled. (-128)\n"},
        {"this runner's failure", false, false,
         QStringLiteral("echo out; printf 'ERROR: bad\n' >&2; exit 4"), 4, "out\n", "ERROR: bad\n"},
        {"this runner's cancel", false, true, QStringLiteral("echo ran"), 126, "",
         "osascript: administrator authorisation was dismissed (status 126)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempMachine machine;
        const QString log = machine.path() + QStringLiteral("/privileged.log");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORBEL_ZEVRA_PRIVILEGED_LOG"), log);
        env.remove(QStringLiteral("ORBEL_ZEVRA_OSASCRIPT_MODE"));
        env.remove(QStringLiteral("ORBEL_ZEVRA_OSASCRIPT_AUTHORISATION"));
        if (c.macos)
            env.insert(QStringLiteral("ORBEL_ZEVRA_OSASCRIPT_MODE"), QStringLiteral("macos"));
        if (c.cancel)
            env.insert(QStringLiteral("ORBEL_ZEVRA_OSASCRIPT_AUTHORISATION"),
                       QStringLiteral("cancel"));
        const QStringList arguments = statementArguments(c.command);
        const ToolRun run =
            runTool(QStringLiteral(ORBEL_OSASCRIPT_DOUBLE), arguments, QByteArray(), env);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.exitCode);
        EXPECT_EQ(run.out, c.out);
        QByteArray err = c.err;
        EXPECT_EQ(run.err,
                  err.replace("0:N:", "0:" + QByteArray::number(arguments.at(1).size()) + ":"));
        // A cancelled command neither ran nor is recorded.
        EXPECT_EQ(QFileInfo::exists(log), !c.cancel);
    }
}

// macOS's runner hands the output over only when the command has ended;
// this runner streams it.
TEST(OsascriptDouble, OnlyTheMacRunnerHoldsTheOutputUntilTheEnd) {
    for (const bool macos : {false, true}) {
        SCOPED_TRACE(macos ? "macos" : "linux");
        TempMachine machine;
        const QString go = machine.path() + QStringLiteral("/go");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("ORBEL_ZEVRA_OSASCRIPT_MODE"),
                   macos ? QStringLiteral("macos") : QStringLiteral("linux"));
        ChildSpec spec;
        spec.program = QStringLiteral(ORBEL_OSASCRIPT_DOUBLE);
        spec.arguments =
            statementArguments(QStringLiteral("echo first; while [ ! -e ") + shellQuote(go) +
                               QStringLiteral(" ]; do sleep 0.05; done; echo last"));
        spec.environment = env.toStringList();
        int error = 0;
        const std::optional<SpawnedChild> child = spawnChild(spec, &error);
        ASSERT_TRUE(child) << std::strerror(error);
        close(child->error);
        // Here the wait is what is checked: nothing comes from macOS's runner meanwhile.
        pollfd ready{child->output, POLLIN, 0};
        EXPECT_EQ(poll(&ready, 1, macos ? 500 : 10000), macos ? 0 : 1);
        QFile(go).open(QIODevice::WriteOnly);
        QByteArray all;
        char buffer[256];
        for (;;) {
            ASSERT_EQ(poll(&ready, 1, 10000), 1);
            const ssize_t n = read(child->output, buffer, sizeof buffer);
            if (n <= 0)
                break;
            all.append(buffer, n);
        }
        close(child->output);
        int waitStatus = 0;
        ASSERT_EQ(waitpid(child->pid, &waitStatus, 0), child->pid);
        EXPECT_EQ(all, macos ? QByteArray("first\rlast") : QByteArray("first\nlast\n"));
    }
}

// Malformed statements run nothing (and the double records nothing).
TEST(Osascript, RejectsAMalformedStatementWithoutRunningIt) {
    TempMachine machine;
    const QString marker = machine.path() + QStringLiteral("/ran");
    const QString log = machine.path() + QStringLiteral("/privileged.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_PRIVILEGED_LOG"), log);
    const QString touch = QStringLiteral("touch ") + shellQuote(marker);

    const QList<QStringList> wrong = {
        {QStringLiteral("-e"), QStringLiteral("do shell script \"") + touch + QStringLiteral("\"")},
        {QStringLiteral("-e"), QStringLiteral("do shell script \"") + touch +
                                   QStringLiteral("\\z\" with administrator privileges")},
        {administratorStatement(touch)},
        {QStringLiteral("-e"), administratorStatement(touch), QStringLiteral("extra")},
    };
    for (const char* program : {ORBEL_OSASCRIPT, ORBEL_OSASCRIPT_DOUBLE}) {
        for (const QStringList& arguments : wrong) {
            SCOPED_TRACE(std::string(program) + " " +
                         arguments.join(QLatin1Char(' ')).toStdString());
            const ToolRun run = runTool(QString::fromUtf8(program), arguments, QByteArray(), env);
            ASSERT_TRUE(run.finished);
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.startsWith("osascript")) << run.err.constData();
            EXPECT_TRUE(run.out.isEmpty());
        }
    }
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST(Osascript, RunsTheCommandDirectlyWhenAlreadyRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    TempMachine machine;
    const ArgumentProbe probe(machine);
    const QString text = probe.commandText(kAwkwardSecret) + QStringLiteral("\nid -u; exit 5");
    const ToolRun run = runTool(QStringLiteral(ORBEL_OSASCRIPT), statementArguments(text));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.out, QByteArrayLiteral("to-stdout\nafter-a-line-feed\n0\n"));
    EXPECT_EQ(run.err, QByteArrayLiteral("to-stderr\n"));
    EXPECT_EQ(readAllBytes(probe.received), kAwkwardSecret.toUtf8());

    // A program the command runs that is not there: the shell's 127, named.
    const ToolRun missing = runTool(QStringLiteral(ORBEL_OSASCRIPT),
                                    statementArguments(machine.path() + QStringLiteral("/gone")));
    EXPECT_EQ(missing.exitCode, 127);
    EXPECT_TRUE(missing.err.endsWith("\nosascript: the command ran as root, but a program it runs "
                                     "was not found (status 127)\n"))
        << missing.err.constData();
}

// Through pkexec, the root runner first announces its start on standard
// error; without the option it writes nothing of its own.
TEST(Osascript, TheRootRunnerAnnouncesItsStartOnlyWhenAsked) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    const QString runner = QFileInfo(QStringLiteral(ORBEL_OSASCRIPT)).path() +
                           QStringLiteral("/orbel-zevra-root-runner");
    const ToolRun announced =
        runTool(runner, {QStringLiteral("--announce-start")}, "echo out; echo err >&2");
    EXPECT_EQ(announced.exitCode, 0);
    EXPECT_EQ(announced.out, "out\n");
    EXPECT_EQ(announced.err, "orbel-zevra-root-runner: started\nerr\n");
    const ToolRun plain = runTool(runner, {}, "echo err >&2");
    EXPECT_EQ(plain.err, "err\n");
    EXPECT_EQ(runTool(runner, {QStringLiteral("--other")}, "true").exitCode, 2);
}

// An ordinary user gets no root shell without authorisation: here no polkit
// agent can ask anyone, so the command must not run and the runner says why.
TEST(Osascript, DoesNotRunTheCommandWithoutAuthorisation) {
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (geteuid() != 0 || setpriv.isEmpty())
        GTEST_SKIP() << "needs root and setpriv to act as an ordinary user";
    TempMachine machine;
    // Anyone may create the marker, so running the command as the user would show.
    QFile::setPermissions(machine.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                              QFileDevice::ExeOwner | QFileDevice::ReadOther |
                                              QFileDevice::WriteOther | QFileDevice::ExeOther);
    const QString marker = machine.path() + QStringLiteral("/ran");
    const ToolRun run = runTool(
        setpriv, QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), QStringLiteral(ORBEL_OSASCRIPT)} +
                     statementArguments(QStringLiteral("touch ") + shellQuote(marker)));
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.exitCode, 0);
    // One line names the cause in place of pkexec's own text (which one
    // depends on whether a polkit runs here: none, or no agent).
    EXPECT_TRUE(run.err.startsWith("osascript: ")) << run.err.constData();
    EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
    EXPECT_TRUE(run.err.contains("(status 127)")) << run.err.constData();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// The setup application may quit while a privileged command runs; the
// command must still run to its end. Here the runner's reader reads one line
// and goes away, as the application does when it quits; the command then
// prints much more on both streams, and must still finish with its status.
TEST(Osascript, CommandRunsToItsEndWhenTheReaderGoesAway) {
    QList<const char*> programs = {ORBEL_OSASCRIPT_DOUBLE};
    if (geteuid() == 0)
        programs << ORBEL_OSASCRIPT;
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        TempMachine machine;
        const QString marker = machine.path() + QStringLiteral("/finished");
        const QString text =
            QStringLiteral("echo started; sleep 0.2; i=0; while [ $i -lt 3000 ]; do "
                           "echo \"line $i\"; echo \"note $i\" >&2; i=$((i+1)); done; "
                           "echo done > ") +
            shellQuote(marker) + QStringLiteral("; exit 6");
        ChildSpec spec;
        spec.program = QString::fromUtf8(program);
        spec.arguments = statementArguments(text);
        int error = 0;
        const std::optional<SpawnedChild> child = spawnChild(spec, &error);
        ASSERT_TRUE(child) << std::strerror(error);
        pollfd ready{child->output, POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 10000), 1);
        char first[8] = {};
        ASSERT_GT(read(child->output, first, sizeof first), 0);
        EXPECT_EQ(QByteArray(first, 8), "started\n");
        close(child->output);
        close(child->error);

        int waitStatus = 0;
        ASSERT_EQ(waitpid(child->pid, &waitStatus, 0), child->pid);
        EXPECT_TRUE(WIFEXITED(waitStatus)) << "ended by signal " << WTERMSIG(waitStatus);
        EXPECT_EQ(WEXITSTATUS(waitStatus), 6);
        EXPECT_EQ(readAllBytes(marker), "done\n");
    }
}

} // namespace
