/*
 * Exercises the program at ORBEL_SECURITY_TOOL, which takes add-generic-password,
 * find-generic-password and delete-generic-password in the style of the security command. An item
 * is named by account (-a) and service (-s); -w reads the secret from standard input on add and
 * prints it on find, and an optional last argument names a keychain file. Without that argument
 * the login keychain is used: the file in ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE when that is set, or a
 * Secret Service keyring on the session bus when it is not. The tests pin the exit codes: 0 done,
 * 44 not found, 45 already there without -U, 1 damaged file, 2 usage error.
 */
#include "ToolRun.h"
#include "exec/ShellQuote.h"
#include "support/TempDirs.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const QString kSecurity = QStringLiteral(ORBEL_SECURITY_TOOL);
const QString kService = QStringLiteral("ORBEL ZEVRA Collector");
const QString kAccount = QStringLiteral("ACME@orbel-zevra-bimcloud-sources");

// -w comes last with no value, so the secret is taken from standard input. -U is added only when
// replace is set, and an empty keychain is left out so that the login keychain is used.
QStringList addArgs(const QString& account, const QString& service, const QString& keychain,
                    bool replace = true) {
    QStringList args{QStringLiteral("add-generic-password")};
    if (replace)
        args << QStringLiteral("-U");
    args << QStringLiteral("-a") << account << QStringLiteral("-s") << service
         << QStringLiteral("-w");
    if (!keychain.isEmpty())
        args << keychain;
    return args;
}

// Same order as addArgs without -U. Here -w makes find print the secret alone, followed by one
// line feed.
QStringList findArgs(const QString& account, const QString& service, const QString& keychain) {
    QStringList args{QStringLiteral("find-generic-password"),
                     QStringLiteral("-a"),
                     account,
                     QStringLiteral("-s"),
                     service,
                     QStringLiteral("-w")};
    if (!keychain.isEmpty())
        args << keychain;
    return args;
}

// Unlike the other builders, this one appends the keychain even when it is empty; every caller
// here passes the System keychain path.
QStringList deleteArgs(const QString& account, const QString& service, const QString& keychain) {
    return {QStringLiteral("delete-generic-password"),
            QStringLiteral("-a"),
            account,
            QStringLiteral("-s"),
            service,
            keychain};
}

class FileKeychainTest : public ::testing::Test {
  protected:
    // Runs the tool with the fixture's env, so variables a test inserts before the call reach it.
    ToolRun security(const QStringList& args, const QByteArray& input = QByteArray()) {
        return runTool(kSecurity, args, input, env);
    }

    TempMachine machine;
    // The System keychain below the test root; its folder does not exist yet.
    QString keychain = machine.paths().systemKeychain;
    // Each test gets its own copy, so tests can add ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE or HOME to it
    // without touching the process environment.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(FileKeychainTest, AddsFindsReplacesAndDeletesItems) {
    // The first add creates the keychain file and its missing folder. The trailing line feed of
    // first\n is not part of the secret, yet find prints it back as first\n.
    ToolRun run = security(addArgs(kAccount, kService, keychain), "first\n");
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty());
    // Owner read and write only. ReadUser and WriteUser are the same bits, seen from the owning
    // process.
    EXPECT_EQ(QFileInfo(keychain).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadUser |
                                                     QFileDevice::WriteUser);
    // Same account, other service: a separate item that the steps below must leave alone.
    ASSERT_EQ(security(addArgs(kAccount, QStringLiteral("ORBEL ZEVRA Ingest"), keychain), "token\n")
                  .exitCode,
              0);

    run = security(findArgs(kAccount, kService, keychain));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArrayLiteral("first\n"));

    // Without -U an existing item stays as it is.
    run = security(addArgs(kAccount, kService, keychain, false), "second\n");
    // 45 is the duplicate status, and the stored secret is unchanged.
    EXPECT_EQ(run.exitCode, 45);
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out, QByteArrayLiteral("first\n"));

    EXPECT_EQ(security(addArgs(kAccount, kService, keychain), "second\n").exitCode, 0);
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out, QByteArrayLiteral("second\n"));

    run = security(deleteArgs(kAccount, kService, keychain));
    EXPECT_EQ(run.exitCode, 0);
    run = security(findArgs(kAccount, kService, keychain));
    // 44 means not found, with nothing on standard output and a message on standard error.
    // Deleting again also gives 44.
    EXPECT_EQ(run.exitCode, 44);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("could not be found")) << run.err.constData();
    EXPECT_EQ(security(deleteArgs(kAccount, kService, keychain)).exitCode, 44);

    // The other item was not touched by any of this.
    EXPECT_EQ(security(findArgs(kAccount, QStringLiteral("ORBEL ZEVRA Ingest"), keychain)).out,
              QByteArrayLiteral("token\n"));
}

// The secret is all of standard input less one final line feed, whatever it holds.
TEST_F(FileKeychainTest, StoresSecretsByteForByte) {
    // Worked cases: plain\n and plain both store plain, \n\n loses only its last line feed, and
    // bytes that are not UTF-8 pass through unchanged.
    const struct {
        QByteArray input;
        QByteArray stored;
    } cases[] = {
        {"plain\n", "plain"},
        {"plain", "plain"},
        {"", ""},
        {"\n", ""},
        {"two line feeds\n\n", "two line feeds\n"},
        {"pa'ss \"w\" \\ $HOME `id` %s\nsecond line\\",
         "pa'ss \"w\" \\ $HOME `id` %s\nsecond line\\"},
        {"  spaces kept  \n", "  spaces kept  "},
        {"\xff\xfe not UTF-8\n", "\xff\xfe not UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        // -U lets each case replace the same item, so the cases run one after another against one
        // keychain file.
        ASSERT_EQ(security(addArgs(kAccount, kService, keychain), c.input).exitCode, 0);
        const ToolRun run = security(findArgs(kAccount, kService, keychain));
        EXPECT_EQ(run.exitCode, 0);
        // Find adds exactly one line feed to the stored bytes, so an empty secret prints as a lone
        // line feed.
        EXPECT_EQ(run.out, c.stored + '\n');
    }
}

// A keychain file that was there before, readable by others, becomes private
// with the first write.
TEST_F(FileKeychainTest, KeepsTheFilePrivateToItsOwner) {
    machine.write(keychain, "{\"items\": []}");
    // Owner read and write plus group and other read, the state the first write must undo.
    QFile::setPermissions(keychain, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ASSERT_EQ(security(addArgs(kAccount, kService, keychain), "s\n").exitCode, 0);
    // Only the group and other bits are checked; the owner bits may be anything.
    EXPECT_EQ(QFileInfo(keychain).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

// A damaged keychain is never replaced by one that has lost its items.
TEST_F(FileKeychainTest, LeavesADamagedKeychainAlone) {
    machine.write(keychain, "not a keychain");
    // A file that does not parse makes add fail with status 1 and a message naming it damaged.
    // Find on the same file fails with 1 as well.
    const ToolRun run = security(addArgs(kAccount, kService, keychain), "s\n");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("damaged")) << run.err.constData();
    EXPECT_EQ(readAllBytes(keychain), QByteArrayLiteral("not a keychain"));
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).exitCode, 1);
}

// Several stores at once (the application stores two secrets concurrently)
// must all land.
TEST_F(FileKeychainTest, ConcurrentStoresAllLand) {
    std::vector<std::unique_ptr<QProcess>> processes;
    // All eight processes start before any is waited for, so their writes to the one keychain file
    // overlap.
    for (int i = 0; i < 8; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(kSecurity, addArgs(QStringLiteral("account %1").arg(i), kService, keychain));
        process->write(QByteArray::number(i) + '\n');
        // Closing standard input ends the secret, since the secret is everything read until end of
        // input.
        process->closeWriteChannel();
        processes.push_back(std::move(process));
    }
    for (auto& process : processes) {
        // Each process gets thirty seconds; a run that hangs fails the test instead of blocking
        // it.
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    }
    // Every account must return its own number, so no store was lost to another process's write.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(security(findArgs(QStringLiteral("account %1").arg(i), kService, keychain)).out,
                  QByteArray::number(i) + '\n');
}

// The login keychain of tests is a file of its own; the System keychain is apart.
TEST_F(FileKeychainTest, LoginKeychainFileIsSeparateFromTheSystemKeychain) {
    const QString login = machine.home() + QStringLiteral("/login.keychain");
    env.insert(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"), login);
    // With no keychain argument, the item goes to the login file named in the environment
    // variable.
    ASSERT_EQ(security(addArgs(kAccount, kService, QString()), "login secret\n").exitCode, 0);
    ASSERT_EQ(security(addArgs(kAccount, kService, keychain), "system secret\n").exitCode, 0);
    EXPECT_EQ(security(findArgs(kAccount, kService, QString())).out,
              QByteArrayLiteral("login secret\n"));
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out,
              QByteArrayLiteral("system secret\n"));
    EXPECT_TRUE(QFileInfo::exists(login));
}

// The application's own command texts, run by a login bash that finds the tool
// on its PATH: a lookup prints the secret or, when nothing is stored, nothing.
TEST_F(FileKeychainTest, AnswersTheApplicationsCommandTexts) {
    const QString bin = machine.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    // A security link sits on a PATH set up by .bash_profile, which the login shell started with
    // -l reads from the HOME set below.
    ASSERT_TRUE(QFile::link(kSecurity, bin + QStringLiteral("/security")));
    machine.write(machine.home() + QStringLiteral("/.bash_profile"),
                  "export PATH=" + shellQuote(bin).toUtf8() + ":\"$PATH\"\n");
    env.insert(QStringLiteral("HOME"), machine.home());
    env.insert(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"),
               machine.home() + QStringLiteral("/login.keychain"));
    // An apostrophe in the account makes shellQuote's output part of what is tested.
    const QString account = QStringLiteral("O'Brien@orbel-zevra-ingest");
    const QString q = shellQuote(account);
    // The store text hides all output and ends in || true, so its status is always 0; its secret
    // comes from bash's standard input.
    const QString store = QStringLiteral("security add-generic-password -U -a ") + q +
                          QStringLiteral(" -s 'ORBEL ZEVRA Ingest' -w >/dev/null 2>&1 || true");
    // The lookup hides only standard error, so a missing item yields empty output, and || true
    // keeps the status at 0.
    const QString lookup = QStringLiteral("security find-generic-password -a ") + q +
                           QStringLiteral(" -s 'ORBEL ZEVRA Ingest' -w 2>/dev/null || true");
    const QString systemLookup = QStringLiteral("security find-generic-password -a ") + q +
                                 QStringLiteral(" -s 'ORBEL ZEVRA Ingest' -w ") +
                                 shellQuote(keychain) + QStringLiteral(" 2>/dev/null || true");
    const auto bash = [&](const QString& text, const QByteArray& input = QByteArray()) {
        return runTool(QStringLiteral("/bin/bash"), {QStringLiteral("-lc"), text}, input, env);
    };

    // Before any store, both lookups print nothing and succeed.
    ToolRun run = bash(lookup);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.isEmpty());
    run = bash(systemLookup);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty());

    // The secret tok en $1 keeps its space and $1 because it arrives on standard input, never
    // through the shell's parsing.
    run = bash(store, "tok en $1\n");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(bash(lookup).out, QByteArrayLiteral("tok en $1\n"));
    // The store had no keychain argument, so it went to the login file and the System keychain
    // still holds nothing.
    EXPECT_TRUE(bash(systemLookup).out.isEmpty());
}

// A usage error says so on standard error and never repeats a stray word,
// which may well be a secret put where a keychain was expected.
TEST(SecurityUsage, RejectsUnknownCommandsAndOptions) {
    // Each of these is a usage error: no command, an unknown command, find without -w, -a without
    // a value, find with only -w, an unknown -x, two keychain words, add missing -w or -s, a
    // secret-like word where the keychain goes, and -U on delete.
    const QList<QStringList> wrong = {
        {},
        {QStringLiteral("bogus-command")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-s"), QStringLiteral("S")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-w")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-x"), QStringLiteral("-w")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-w"), QStringLiteral("/k1"), QStringLiteral("/k2")},
        {QStringLiteral("add-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-w")},
        {QStringLiteral("add-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-s"), QStringLiteral("S")},
        {QStringLiteral("add-generic-password"), QStringLiteral("-U"), QStringLiteral("-a"),
         QStringLiteral("A"), QStringLiteral("-s"), QStringLiteral("S"), QStringLiteral("-w"),
         QStringLiteral("hunter2-secret")},
        {QStringLiteral("delete-generic-password"), QStringLiteral("-U"), QStringLiteral("-a"),
         QStringLiteral("A")},
    };
    for (const QStringList& arguments : wrong) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = runTool(kSecurity, arguments);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.contains("usage: security")) << run.err.constData();
        // The stray word must not be echoed back in the usage message.
        EXPECT_FALSE(run.err.contains("hunter2"));
    }
}

// The login keychain of a desktop: a private D-Bus session with GNOME Keyring.
TEST(SecretServiceKeychain, StoresFindsAndDeletesThroughSecretTool) {
    // Skips unless secret-tool, gnome-keyring-daemon and dbus-run-session are all on PATH.
    for (const char* tool : {"secret-tool", "gnome-keyring-daemon", "dbus-run-session"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    TempMachine machine;
    const QString runtime = machine.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    // The runtime directory is made private to its owner before the keyring daemon uses it.
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString results = machine.path() + QStringLiteral("/results");
    // The script starts an unlocked keyring daemon in the background and kills it on exit. It
    // waits for up to 500 checks of 10 ms for the login keyring file. Then it runs add, duplicate
    // add, find, missing find, delete and find after delete, appending each status to the status
    // file in RESULTS.
    const QString script = machine.write(QStringLiteral("session.sh"), R"(
set -u
echo -n 'unlock' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon=$!
trap 'kill "$daemon" 2>/dev/null' EXIT
for _ in $(seq 500); do
    [ -f "$XDG_DATA_HOME/keyrings/login.keyring" ] && break
    sleep 0.01
done
cd "$RESULTS"
printf '%s\n' "$SECRET" | "$SECURITY" add-generic-password -U -a acct -s 'ORBEL ZEVRA Ingest' -w
echo "add=$?" >>status
printf 'x\n' | "$SECURITY" add-generic-password -a acct -s 'ORBEL ZEVRA Ingest' -w 2>/dev/null
echo "duplicate=$?" >>status
"$SECURITY" find-generic-password -a acct -s 'ORBEL ZEVRA Ingest' -w >found
echo "find=$?" >>status
"$SECURITY" find-generic-password -a other -s 'ORBEL ZEVRA Ingest' -w >missing 2>/dev/null
echo "missing=$?" >>status
"$SECURITY" delete-generic-password -a acct -s 'ORBEL ZEVRA Ingest'
echo "delete=$?" >>status
"$SECURITY" find-generic-password -a acct -s 'ORBEL ZEVRA Ingest' -w 2>/dev/null
echo "after=$?" >>status
)");
    QDir().mkpath(results);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // With no login keychain file named, calls without a keychain argument go to the keyring on
    // the session bus.
    env.remove(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"));
    env.insert(QStringLiteral("HOME"), machine.home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), machine.home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("RESULTS"), results);
    env.insert(QStringLiteral("SECURITY"), kSecurity);
    const QByteArray secret = "pa'ss \"w\" \\ $HOME\nline two";
    // The secret travels in the environment, and the script's printf adds the line feed that add
    // strips.
    env.insert(QStringLiteral("SECRET"), QString::fromUtf8(secret));

    // dbus-run-session gives the script a session bus of its own, which ends when the script does.
    const ToolRun run =
        runTool(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("/bin/bash"), script}, QByteArray(), env);
    ASSERT_TRUE(run.finished) << run.err.constData();
    // The status codes match the file keychain's: 45 for a duplicate, and 44 for a missing or
    // deleted item.
    EXPECT_EQ(readAllBytes(results + QStringLiteral("/status")),
              QByteArrayLiteral("add=0\nduplicate=45\nfind=0\nmissing=44\ndelete=0\nafter=44\n"))
        << run.err.constData();
    EXPECT_EQ(readAllBytes(results + QStringLiteral("/found")), secret + '\n');
    EXPECT_TRUE(readAllBytes(results + QStringLiteral("/missing")).isEmpty());
}

} // namespace
