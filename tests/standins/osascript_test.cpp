/*
 * Runs two osascript-like programs, ORBEL_OSASCRIPT and the double at ORBEL_OSASCRIPT_DOUBLE, with
 * a single -e statement built by administratorStatement. It checks that the command text inside
 * the statement runs through a shell exactly as written. ArgumentProbe supplies a script and a
 * command text whose quoting is hard to get right, so any mis-quoting shows up in the bytes the
 * script stores. The double also appends each command text it runs to the file named by
 * ORBEL_ZEVRA_PRIVILEGED_LOG. Both programs must refuse malformed statements with status 1 before
 * running anything, and the last two tests need root.
 */
#include "ToolRun.h"
#include "exec/AppleScriptQuote.h"
#include "exec/ShellQuote.h"
#include "support/TempDirs.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// A secret that a shell would mangle at every turn if any layer quoted it wrongly.
const QString kAwkwardSecret = QStringLiteral("pa'ss \"word\" \\ $HOME `id` %s\nsecond line\\\n");

// A script that stores its first argument exactly, writes to both streams and
// ends with status 7; the command text runs it with the secret as one word.
struct ArgumentProbe {
    // The received file and the script name hold a space, and the name also holds an apostrophe,
    // so shellQuote is tested on paths as well as on the secret. The script's printf '%s' stores
    // its first argument in its second with no line feed added.
    explicit ArgumentProbe(const TempMachine& machine)
        : received(machine.path() + QStringLiteral("/received arg")),
          script(machine.write(QStringLiteral("probe it's.sh"), "printf '%s' \"$1\" > \"$2\"\n"
                                                                "echo to-stdout\n"
                                                                "echo to-stderr >&2\n"
                                                                "exit 7\n")) {}

    // The second line runs after the script, so its status 0, not the script's 7, ends the whole
    // text. Its output also shows that a line feed inside the text is kept.
    QString commandText(const QString& secret) const {
        return QStringLiteral("/bin/bash ") + shellQuote(script) + QLatin1Char(' ') +
               shellQuote(secret) + QLatin1Char(' ') + shellQuote(received) +
               QStringLiteral("\necho after-a-line-feed");
    }

    QString received;
    QString script;
};

// Exactly two arguments: -e and the statement. The malformed cases below drop the -e or add a
// third argument.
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
    // The script's own lines come first and the second line's echo follows, both on standard
    // output.
    ASSERT_TRUE(run.finished);
    // The text's first line ends with the script's status, so the last line decides.
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArrayLiteral("to-stdout\nafter-a-line-feed\n"));
    EXPECT_EQ(run.err, QByteArrayLiteral("to-stderr\n"));
    // Quotes, backslashes, $HOME, backticks, %s and the embedded line feed all reach the script
    // byte for byte.
    EXPECT_EQ(readAllBytes(probe.received), kAwkwardSecret.toUtf8());

    // A bare exit shows the command text's own status becoming the program's exit code, 3 here.
    const QString second = QStringLiteral("exit 3");
    const ToolRun failing = runTool(QStringLiteral(ORBEL_OSASCRIPT_DOUBLE),
                                    statementArguments(second), QByteArray(), env);
    EXPECT_EQ(failing.exitCode, 3);

    // The log holds each command text in run order, each followed by a line of four dashes.
    EXPECT_EQ(readAllBytes(log), first.toUtf8() + "\n----\n" + second.toUtf8() + "\n----\n");
}

// Malformed statements run nothing (and the double records nothing).
TEST(Osascript, RejectsAMalformedStatementWithoutRunningIt) {
    TempMachine machine;
    const QString marker = machine.path() + QStringLiteral("/ran");
    const QString log = machine.path() + QStringLiteral("/privileged.log");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ORBEL_ZEVRA_PRIVILEGED_LOG"), log);
    const QString touch = QStringLiteral("touch ") + shellQuote(marker);

    // Four wrong forms: a statement without "with administrator privileges", one with an unknown
    // \z escape inside the quoted text, the statement without -e, and an extra argument after it.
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
            // Each refusal must come as an osascript error on standard error, with nothing on
            // standard output.
            EXPECT_TRUE(run.err.startsWith("osascript")) << run.err.constData();
            EXPECT_TRUE(run.out.isEmpty());
        }
    }
    // Neither program ran the touch, and the double never created its log.
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_FALSE(QFileInfo::exists(log));
}

TEST(Osascript, RunsTheCommandDirectlyWhenAlreadyRoot) {
    if (geteuid() != 0)
        GTEST_SKIP() << "needs to run as root";
    TempMachine machine;
    const ArgumentProbe probe(machine);
    // id -u prints the effective uid, 0 as root, and exit 5 sets the final status.
    const QString text = probe.commandText(kAwkwardSecret) + QStringLiteral("\nid -u; exit 5");
    const ToolRun run = runTool(QStringLiteral(ORBEL_OSASCRIPT), statementArguments(text));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 5);
    EXPECT_EQ(run.out, QByteArrayLiteral("to-stdout\nafter-a-line-feed\n0\n"));
    EXPECT_EQ(run.err, QByteArrayLiteral("to-stderr\n"));
    EXPECT_EQ(readAllBytes(probe.received), kAwkwardSecret.toUtf8());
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
    // setpriv runs the program with real and effective uid and gid 65534 and no supplementary
    // groups, so it starts without root.
    const ToolRun run = runTool(
        setpriv, QStringList{QStringLiteral("--reuid=65534"), QStringLiteral("--regid=65534"),
                             QStringLiteral("--clear-groups"), QStringLiteral(ORBEL_OSASCRIPT)} +
                     statementArguments(QStringLiteral("touch ") + shellQuote(marker)));
    ASSERT_TRUE(run.finished);
    // Any nonzero status counts as a refusal, as long as standard error gives the reason and the
    // marker is missing.
    EXPECT_NE(run.exitCode, 0);
    EXPECT_TRUE(run.err.contains("administrator authorisation")) << run.err.constData();
    EXPECT_FALSE(QFileInfo::exists(marker));
}

} // namespace
