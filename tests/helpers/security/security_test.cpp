#include "config/TinyTmpfs.h"
#include "exec/KeychainCommands.h"
#include "exec/SecurityPasswordLine.h"
#include "platform/ShellQuote.h"
#include "support/TempDirs.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

const QString kSecurity = QStringLiteral(ORBEL_SECURITY_TOOL);
const QString kService = QStringLiteral("ORBEL ZEVRA Collector");
const QString kAccount = QStringLiteral("ACME@orbel-zevra-bimcloud-sources");

// An interactive-mode store line, the secret in double quotes.
QByteArray storeLine(const QString& account, const QString& service, const QString& secret,
                     const QString& keychain, bool replace = true) {
    QByteArray line = "add-generic-password";
    if (replace)
        line += " -U";
    line += " -a " + securityInteractiveWord(account) + " -s " + securityInteractiveWord(service) +
            " -w " + securityInteractiveWord(secret);
    if (!keychain.isEmpty())
        line += " " + securityInteractiveWord(keychain);
    return line + '\n';
}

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

QStringList deleteArgs(const QString& account, const QString& service, const QString& keychain) {
    return {QStringLiteral("delete-generic-password"),
            QStringLiteral("-a"),
            account,
            QStringLiteral("-s"),
            service,
            keychain};
}

const QStringList kInteractive{QStringLiteral("-i")};

class FileKeychainTest : public ::testing::Test {
  protected:
    void SetUp() override {
        env.insert(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"), login);
        env.insert(QStringLiteral("ORBEL_ZEVRA_SYSTEM_KEYCHAIN_FILE"), keychain);
    }
    ToolRun security(const QStringList& args, const QByteArray& input = QByteArray()) {
        return runTool(kSecurity, args, input, env);
    }
    // The login keychain's secret and a line feed, or "(none)": read from the
    // password line of -g, since -w prints one holding é or a tab as hex.
    QByteArray loginSecret(const QString& account = kAccount) {
        const ToolRun run = security({QStringLiteral("find-generic-password"), QStringLiteral("-a"),
                                      account, QStringLiteral("-s"), kService, QStringLiteral("-g"),
                                      QStringLiteral("login.keychain")});
        const std::optional<QByteArray> secret = secretFromPasswordLine(run.err);
        return run.exitCode == 0 && secret ? *secret + '\n' : QByteArray("(none)");
    }

    TempMachine machine;
    // The System keychain below the test root; its folder does not exist yet.
    QString keychain = machine.paths().systemKeychain;
    QString login = machine.home() + QStringLiteral("/login.keychain");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
};

TEST_F(FileKeychainTest, AddsFindsReplacesAndDeletesItems) {
    ToolRun run = security(kInteractive, storeLine(kAccount, kService, "first", keychain));
    ASSERT_TRUE(run.finished);
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.isEmpty());
    EXPECT_EQ(QFileInfo(keychain).permissions(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                     QFileDevice::ReadUser |
                                                     QFileDevice::WriteUser);
    // The word after -w is the secret, also as an argument.
    ASSERT_EQ(security({QStringLiteral("add-generic-password"), QStringLiteral("-a"), kAccount,
                        QStringLiteral("-sORBEL ZEVRA Ingest"), QStringLiteral("-w"),
                        QStringLiteral("-token"), keychain})
                  .exitCode,
              0);

    run = security(findArgs(kAccount, kService, keychain));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, QByteArrayLiteral("first\n"));

    // Without -U an existing item stays as it is.
    run = security(kInteractive, storeLine(kAccount, kService, "second", keychain, false));
    EXPECT_EQ(run.exitCode, 45);
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out, QByteArrayLiteral("first\n"));

    EXPECT_EQ(security(kInteractive, storeLine(kAccount, kService, "second", keychain)).exitCode,
              0);
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out, QByteArrayLiteral("second\n"));

    run = security(deleteArgs(kAccount, kService, keychain));
    EXPECT_EQ(run.exitCode, 0);
    run = security(findArgs(kAccount, kService, keychain));
    EXPECT_EQ(run.exitCode, 44);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("could not be found")) << run.err.constData();
    EXPECT_EQ(security(deleteArgs(kAccount, kService, keychain)).exitCode, 44);

    // The other item was not touched by any of this.
    EXPECT_EQ(security(findArgs(kAccount, QStringLiteral("ORBEL ZEVRA Ingest"), keychain)).out,
              QByteArrayLiteral("-token\n"));
}

// How interactive mode splits a line into words, seen in the secret that the
// last word of "-w WORD" stores.
TEST_F(FileKeychainTest, InteractiveLinesAreSplitByTheToolsQuoting) {
    const struct {
        QByteArray word;
        QByteArray stored;
    } cases[] = {
        {"plain", "plain"},
        {"\"a \\\"q\\\" \\\\ b\"", "a \"q\" \\ b"},
        {"'single \"double\" inside'", "single \"double\" inside"},
        {"'it\\'s'", "it's"},
        {"escaped\\ space", "escaped space"},
        {"ab\"cd\"", "ab\"cd\""},
        {"\"\"", ""},
        {"\"  spaces kept \t\r\"", "  spaces kept \t\r"},
        {"\"pa'ss $HOME `id` %s\"", "pa'ss $HOME `id` %s"},
        {"\"\xff\xfe not UTF-8\"", "\xff\xfe not UTF-8"},
        {"\"unterminated to the end ", "unterminated to the end "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.word.toStdString());
        const ToolRun run =
            security(kInteractive, "add-generic-password -U -a " + kAccount.toUtf8() +
                                       " -s \"ORBEL ZEVRA Collector\" -w " + c.word + "\n");
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(loginSecret(), c.stored + '\n');
    }
}

// The application's quoting carries any one-line secret through unchanged.
TEST_F(FileKeychainTest, InteractiveWordsCarryAnyOneLineText) {
    for (const QString& secret :
         {QStringLiteral("\\"), QStringLiteral("\""), QStringLiteral("a\\\"b'c\\"),
          QStringLiteral(" \t lead and trail \t "),
          QStringLiteral("\u00e9t\u00e9 \u2192 \U0001F511")}) {
        SCOPED_TRACE(secret.toStdString());
        ASSERT_EQ(security(kInteractive, storeLine(kAccount, kService, secret, QString())).exitCode,
                  0);
        EXPECT_EQ(loginSecret(), secret.toUtf8() + '\n');
    }
}

// Interactive mode runs the lines in turn; the exit status is the last
// line's, and a failing line says so on standard error without repeating a
// word that may be a secret.
TEST_F(FileKeychainTest, InteractiveModeReportsFailuresAsTheToolDoes) {
    const QByteArray store = storeLine(kAccount, kService, "stored", QString());
    const struct {
        const char* name;
        QStringList options;
        QByteArray input;
        int status;
        QList<QByteArray> errors;
        QByteArray stored;
    } cases[] = {
        {"unknown command",
         kInteractive,
         "bogus-command -a x\n",
         1,
         {"security: unknown command \"bogus-command\"\n", "bogus-command: returned 1\n"},
         "(none)"},
        {"a stray secret is not repeated",
         kInteractive,
         "\"hunter2 secret\" -w\n",
         1,
         {"unknown command \"(not shown)\""},
         "(none)"},
        {"usage error",
         kInteractive,
         "add-generic-password -a x -w hunter2\n",
         2,
         {"usage: security", "add-generic-password: returned 2\n"},
         "(none)"},
        {"quiet", {QStringLiteral("-iq")}, "bogus\n", 1, {"unknown command"}, "(none)"},
        {"the last line decides",
         kInteractive,
         "bogus\n" + store,
         0,
         {"bogus: returned 1"},
         "stored\n"},
        {"an empty line succeeds", kInteractive, "bogus\n\n", 0, {"bogus: returned 1"}, "(none)"},
        {"a failure after a store", kInteractive, store + "bogus\n", 1, {}, "stored\n"},
        {"a line without a line feed is not run", kInteractive, store.chopped(1), 0, {}, "(none)"},
        {"a command given as arguments wins over -i",
         {QStringLiteral("-i"), QStringLiteral("bogus")},
         store,
         1,
         {"unknown command"},
         "(none)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(login);
        const ToolRun run = security(c.options, c.input);
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, c.status) << run.err.constData();
        EXPECT_TRUE(run.out.isEmpty());
        for (const QByteArray& error : c.errors)
            EXPECT_TRUE(run.err.contains(error)) << run.err.constData();
        if (c.options.contains(QStringLiteral("-iq"))) {
            EXPECT_FALSE(run.err.contains("returned"));
        }
        EXPECT_FALSE(run.err.contains("hunter2"));
        EXPECT_EQ(loginSecret(), c.stored);
    }
}

// A line longer than the tool reads at once is cut, and its rest runs as a
// command of its own: why the application never sends such a line.
TEST_F(FileKeychainTest, AnOverlongLineIsCutIntoTwoCommands) {
    const QString secret(5000, QLatin1Char('k'));
    const ToolRun run = security(kInteractive, storeLine(kAccount, kService, secret, QString()));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("unknown command \"(not shown)\"")) << run.err.constData();
    EXPECT_FALSE(run.err.contains("kkkk"));
    EXPECT_LT(loginSecret().size(), 4095);
}

// With -w last the tool asks, twice, as getpass does: without a terminal it
// reads standard input, one line per answer, at most 128 bytes of each.
TEST_F(FileKeychainTest, AsksForTheSecretWhenMinusWIsLast) {
    const QStringList add{QStringLiteral("add-generic-password"),
                          QStringLiteral("-U"),
                          QStringLiteral("-a"),
                          kAccount,
                          QStringLiteral("-s"),
                          kService,
                          QStringLiteral("-w")};
    const QByteArray longAnswer(200, 'x');
    const struct {
        QByteArray input;
        int status;
        QByteArray stored;
    } cases[] = {
        {"s3cr3t\ns3cr3t\n", 0, "s3cr3t\n"},
        {longAnswer + '\n' + longAnswer + '\n', 0, longAnswer.left(128) + '\n'},
        {"once only\n", 1, "(none)"},
        {"one\ntwo\n", 1, "(none)"},
        {"", 0, "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input.toStdString());
        QFile::remove(login);
        const ToolRun run = security(add, c.input);
        EXPECT_EQ(run.exitCode, c.status) << run.err.constData();
        EXPECT_TRUE(run.err.startsWith("password data for new item: \nretype password for new "
                                       "item: \n"))
            << run.err.constData();
        EXPECT_EQ(loginSecret(), c.stored);
    }
    // Within interactive mode the answers are the next lines of the input.
    QFile::remove(login);
    const QByteArray session = "add-generic-password -a \"" + kAccount.toUtf8() +
                               "\" -s \"ORBEL ZEVRA Collector\" -w\nanswer\nanswer\n";
    EXPECT_EQ(security(kInteractive, session).exitCode, 0);
    EXPECT_EQ(loginSecret(), "answer\n");

    // A keychain after -w is the secret, and the login keychain gets it.
    QFile::remove(login);
    EXPECT_EQ(security(add + QStringList{keychain}, "ignored\n").exitCode, 0);
    EXPECT_EQ(loginSecret(), keychain.toUtf8() + '\n');
    EXPECT_FALSE(QFileInfo::exists(keychain));
}

// A pseudo-terminal that a child takes as its controlling terminal.
class Terminal {
  public:
    Terminal() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY);
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
            slave_ = QByteArray(ptsname(master_));
    }
    ~Terminal() {
        if (master_ >= 0)
            close(master_);
    }
    bool ok() const { return !slave_.isEmpty(); }
    // Makes the child a session leader whose terminal this one is.
    std::function<void()> attach() const {
        const QByteArray slave = slave_;
        return [slave] {
            setsid();
            const int fd = open(slave.constData(), O_RDWR);
            if (fd >= 0)
                ioctl(fd, TIOCSCTTY, 0);
        };
    }
    // Reads what the child wrote until text shows up (or a time-out).
    bool waitFor(const QByteArray& text, int milliseconds = 10000) {
        QElapsedTimer timer;
        timer.start();
        while (!seen_.contains(text) && timer.elapsed() < milliseconds) {
            pollfd p{master_, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                char buffer[256];
                const ssize_t n = read(master_, buffer, sizeof buffer);
                if (n > 0)
                    seen_.append(buffer, n);
            }
        }
        return seen_.contains(text);
    }
    void type(const QByteArray& text) {
        ASSERT_EQ(write(master_, text.data(), text.size()), text.size());
    }
    const QByteArray& seen() const { return seen_; }

  private:
    int master_ = -1;
    QByteArray slave_;
    QByteArray seen_;
};

// With a terminal the tool asks there, without echoing what is typed, and
// leaves standard input alone.
TEST_F(FileKeychainTest, AsksOnTheTerminalFirst) {
    Terminal terminal;
    if (!terminal.ok())
        GTEST_SKIP() << "no pseudo-terminal here";
    QProcess process;
    process.setProcessEnvironment(env);
    process.setChildProcessModifier(terminal.attach());
    process.start(kSecurity, {QStringLiteral("add-generic-password"), QStringLiteral("-a"),
                              kAccount, QStringLiteral("-s"), kService, QStringLiteral("-w")});
    ASSERT_TRUE(process.waitForStarted());
    process.write("from standard input\nfrom standard input\n");
    process.closeWriteChannel();
    ASSERT_TRUE(terminal.waitFor("password data for new item: ")) << terminal.seen().constData();
    terminal.type("typed secret\n");
    ASSERT_TRUE(terminal.waitFor("retype password for new item: ")) << terminal.seen().constData();
    terminal.type("typed secret\n");
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().constData();
    terminal.waitFor("(whatever is left)", 300);
    EXPECT_FALSE(terminal.seen().contains("typed secret")) << terminal.seen().constData();
    EXPECT_EQ(loginSecret(), "typed secret\n");
}

// A keychain file that was there before, readable by others, becomes private
// with the first write.
TEST_F(FileKeychainTest, KeepsTheFilePrivateToItsOwner) {
    machine.write(keychain, "{\"items\": []}");
    QFile::setPermissions(keychain, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    ASSERT_EQ(security(kInteractive, storeLine(kAccount, kService, "s", keychain)).exitCode, 0);
    EXPECT_EQ(QFileInfo(keychain).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                   QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

// A folder the tool makes for a new keychain is its owner's alone, as the
// schedule helper wants it (it repairs a looser one and says so).
TEST_F(FileKeychainTest, MakesANewKeychainsFolderPrivate) {
    const QString inNewFolder = machine.path() + "/new/keychains/System.keychain";
    ASSERT_EQ(security(kInteractive, storeLine(kAccount, kService, "s", inNewFolder)).exitCode, 0);
    EXPECT_EQ(QFileInfo(QFileInfo(inNewFolder).path()).permissions() &
                  (QFileDevice::ReadGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                   QFileDevice::ExeOther | QFileDevice::WriteGroup | QFileDevice::WriteOther),
              QFileDevice::Permissions());
}

// A damaged keychain is never replaced by one that has lost its items.
TEST_F(FileKeychainTest, LeavesADamagedKeychainAlone) {
    machine.write(keychain, "not a keychain");
    const ToolRun run = security(kInteractive, storeLine(kAccount, kService, "s", keychain));
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("damaged")) << run.err.constData();
    EXPECT_EQ(readAllBytes(keychain), QByteArrayLiteral("not a keychain"));
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).exitCode, 1);
}

// Several stores at once (the application stores two secrets concurrently)
// must all land.
TEST_F(FileKeychainTest, ConcurrentStoresAllLand) {
    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < 8; ++i) {
        auto process = std::make_unique<QProcess>();
        process->start(kSecurity, kInteractive);
        process->write(
            storeLine(QStringLiteral("account %1").arg(i), kService, QString::number(i), keychain));
        process->closeWriteChannel();
        processes.push_back(std::move(process));
    }
    for (auto& process : processes) {
        ASSERT_TRUE(process->waitForFinished(30000));
        EXPECT_EQ(process->exitCode(), 0) << process->readAllStandardError().constData();
    }
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(security(findArgs(QStringLiteral("account %1").arg(i), kService, keychain)).out,
                  QByteArray::number(i) + '\n');
}

// The login keychain of tests is a file of its own; the System keychain is apart.
TEST_F(FileKeychainTest, LoginKeychainFileIsSeparateFromTheSystemKeychain) {
    ASSERT_EQ(
        security(kInteractive, storeLine(kAccount, kService, "login secret", QString())).exitCode,
        0);
    ASSERT_EQ(
        security(kInteractive, storeLine(kAccount, kService, "system secret", keychain)).exitCode,
        0);
    EXPECT_EQ(security(findArgs(kAccount, kService, QString())).out,
              QByteArrayLiteral("login secret\n"));
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out,
              QByteArrayLiteral("system secret\n"));
    EXPECT_TRUE(QFileInfo::exists(login));
}

// The variable that puts a file in place of the login keychain is for the
// tests alone: the tool as the release build makes it never reads that file.
TEST_F(FileKeychainTest, ReleaseBuildIgnoresTheLoginKeychainFileVariable) {
    ASSERT_EQ(
        security(kInteractive, storeLine(kAccount, kService, "file-secret", QString())).exitCode,
        0);
    EXPECT_EQ(loginSecret(), QByteArrayLiteral("file-secret\n"));
    // No Secret Service here (no session bus): the release tool fails to reach
    // the login keychain instead of answering from the file.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    const ToolRun release = runTool(QStringLiteral(ORBEL_SECURITY_RELEASE_LOGIN),
                                    findArgs(kAccount, kService, QString()), QByteArray(), env);
    ASSERT_TRUE(release.finished);
    EXPECT_NE(release.exitCode, 0);
    EXPECT_FALSE(release.out.contains("file-secret"));
    // A keychain named on the command line is still a file keychain.
    ASSERT_EQ(
        security(kInteractive, storeLine(kAccount, kService, "system-secret", keychain)).exitCode,
        0);
    EXPECT_EQ(runTool(QStringLiteral(ORBEL_SECURITY_RELEASE_LOGIN),
                      findArgs(kAccount, kService, keychain), QByteArray(), env)
                  .out,
              QByteArrayLiteral("system-secret\n"));
}

// A full disk is said as the system says it, never as another process's lock;
// the keychain keeps what it had.
TEST_F(FileKeychainTest, FullDiskSaysWhyAndKeepsTheItems) {
    const QString folder = QFileInfo(keychain).path();
    TinyTmpfs disk(folder);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNotMounted().toStdString();
    ASSERT_EQ(security(kInteractive, storeLine(kAccount, kService, "kept", keychain)).exitCode, 0);
    disk.fill();
    const ToolRun run =
        security(kInteractive, storeLine(kAccount, kService, QString(3000, 'n'), keychain));
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.err.contains("No space left on device")) << run.err.constData();
    EXPECT_FALSE(run.err.contains("locked by another process")) << run.err.constData();
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out, QByteArrayLiteral("kept\n"));
}

// The application's own command texts, run by a login bash that finds the tool
// on its PATH: a lookup prints the secret or, when nothing is stored, nothing.
TEST_F(FileKeychainTest, AnswersTheApplicationsCommandTexts) {
    const QString bin = machine.path() + QStringLiteral("/bin");
    QDir().mkpath(bin);
    ASSERT_TRUE(QFile::link(kSecurity, bin + QStringLiteral("/security")));
    machine.write(machine.home() + QStringLiteral("/.bash_profile"),
                  "export PATH=" + shellQuote(bin).toUtf8() + ":\"$PATH\"\n");
    env.insert(QStringLiteral("HOME"), machine.home());
    env.insert(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"),
               machine.home() + QStringLiteral("/login.keychain"));
    const QString account = QStringLiteral("O'Brien@orbel-zevra-ingest");
    const QString service = QStringLiteral("ORBEL ZEVRA Ingest");
    const QString tool = shellQuote(bin + QStringLiteral("/security"));
    const QString lookup = keychainLookupCommand(tool, account, service);
    const QString systemLookup = systemKeychainLookupCommand(tool, account, service, keychain);
    const auto bash = [&](const QString& text, const QByteArray& input = QByteArray()) {
        return runTool(QStringLiteral("/bin/bash"), {QStringLiteral("-lc"), text}, input, env);
    };

    // Nothing stored: the tool's complaint, and no password line.
    ToolRun run = bash(lookup);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.contains("could not be found")) << run.out.constData();
    EXPECT_EQ(secretFromPasswordLine(run.out), std::nullopt);
    EXPECT_TRUE(run.err.isEmpty());
    run = bash(systemLookup);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(secretFromPasswordLine(run.out), std::nullopt);

    const QString secret = QStringLiteral(" tok\"en\\ $1 'x' ");
    run = bash(keychainStoreCommand(tool), keychainStoreInput(account, service, secret));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.isEmpty());
    EXPECT_EQ(secretFromPasswordLine(bash(lookup).out), secret.toUtf8());
    EXPECT_EQ(secretFromPasswordLine(bash(systemLookup).out), std::nullopt);

    // A secret the line cannot carry fails as a whole: the old one stays.
    for (const QString& refused :
         {QStringLiteral("first line\nsecond line"), QString(5000, QLatin1Char('k'))}) {
        const QByteArray input = keychainStoreInput(account, service, refused);
        EXPECT_EQ(security(kInteractive, input).exitCode, 1);
        EXPECT_EQ(bash(keychainStoreCommand(tool), input).exitCode, 0);
        EXPECT_EQ(secretFromPasswordLine(bash(lookup).out), secret.toUtf8());
    }
}

// A found secret is printed as the macOS tool prints it. -w: as it is, or the
// whole of it as lower-case hex when a byte is not printable in the C locale,
// so that "é" and "c3a9" print alike. -g: the attributes on standard output
// and one password line on standard error, in a form that never looks like
// another one, which secretFromPasswordLine reads back. Without either, the
// attributes only.
TEST_F(FileKeychainTest, PrintsSecretsAsTheMacOSToolDoes) {
    const struct {
        QByteArray secret;
        QByteArray minusW;
        QByteArray passwordLine;
    } cases[] = {
        {"plain", "plain\n", "password: \"plain\"\n"},
        {"a\"b", "a\"b\n", "password: \"a\"b\"\n"},
        {"\"", "\"\n", "password: \"\"\"\n"},
        {"a\\b", "a\\b\n", "password: 0x615C62  \"a\\134b\"\n"},
        {"two words", "two words\n", "password: \"two words\"\n"},
        {"caf\xc3\xa9", "636166c3a9\n", "password: 0x636166C3A9  \"caf\\303\\251\"\n"},
        {"\xc3\xa9", "c3a9\n", "password: 0xC3A9 \n"},
        {"a\tb", "610962\n", "password: 0x610962  \"a\\011b\"\n"},
        {"cafe", "cafe\n", "password: \"cafe\"\n"},
        {"c3a9", "c3a9\n", "password: \"c3a9\"\n"},
        {"0x41", "0x41\n", "password: \"0x41\"\n"},
        {"", "\n", "password: \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.secret.toHex().toStdString());
        for (const QString& where : {keychain, QString()}) {
            ASSERT_EQ(security({QStringLiteral("add-generic-password"), QStringLiteral("-U"),
                                QStringLiteral("-a"), kAccount, QStringLiteral("-s"), kService,
                                QStringLiteral("-w"), QString::fromUtf8(c.secret),
                                where.isEmpty() ? QStringLiteral("login.keychain") : where})
                          .exitCode,
                      0);
            const QString named = where.isEmpty() ? QStringLiteral("login.keychain") : where;
            ToolRun run = security(findArgs(kAccount, kService, named));
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.out, c.minusW);
            EXPECT_TRUE(run.err.isEmpty()) << run.err.constData();

            QStringList minusG = findArgs(kAccount, kService, named);
            minusG.replace(minusG.indexOf(QStringLiteral("-w")), QStringLiteral("-g"));
            run = security(minusG);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_EQ(run.err, c.passwordLine);
            EXPECT_EQ(secretFromPasswordLine(run.err), c.secret);
            EXPECT_TRUE(run.out.startsWith("keychain: \"" + named.toUtf8() + "\"\n"))
                << run.out.constData();
            EXPECT_TRUE(run.out.contains("\"acct\"<blob>=\"" + kAccount.toUtf8() + "\"\n"));

            minusG.removeAll(QStringLiteral("-g"));
            run = security(minusG);
            EXPECT_EQ(run.exitCode, 0);
            EXPECT_TRUE(run.out.contains("\"svce\"<blob>=\"" + kService.toUtf8() + "\"\n"));
            EXPECT_TRUE(run.err.isEmpty());
            EXPECT_FALSE(run.out.contains("password")) << run.out.constData();
        }
    }
    // Lines the reader does not take: no password line, or one in no form of the tool's.
    for (const QByteArray& text :
         {QByteArray(), QByteArray("security: SecKeychainSearchCopyNext: not found.\n"),
          QByteArray("password: abc\n"), QByteArray("password: 0xABC\n"),
          QByteArray("password: 0xZZ  \"x\"\n"), QByteArray("password: \"a\\134b\"\n")})
        EXPECT_EQ(secretFromPasswordLine(text), std::nullopt) << text.constData();
    EXPECT_EQ(secretFromPasswordLine("attributes first\npassword: \"x\"\n"), "x");
}

// Naming no keychain, a find or a delete searches the search list: the login
// keychain, then the System keychain. login.keychain names the login keychain
// alone, an add without a keychain stores there.
TEST_F(FileKeychainTest, TheSearchListReachesTheSystemKeychainAfterTheLogin) {
    ASSERT_EQ(
        security(kInteractive, storeLine(kAccount, kService, "system secret", keychain)).exitCode,
        0);
    ToolRun run = security(findArgs(kAccount, kService, QString()));
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "system secret\n");
    QStringList attributes = findArgs(kAccount, kService, QString());
    attributes.removeAll(QStringLiteral("-w"));
    EXPECT_TRUE(security(attributes).out.startsWith("keychain: \"" + keychain.toUtf8() + "\"\n"));
    run = security(findArgs(kAccount, kService, QStringLiteral("login.keychain")));
    EXPECT_EQ(run.exitCode, 44);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_EQ(loginSecret(), "(none)");

    // The login keychain comes first.
    ASSERT_EQ(
        security(kInteractive, storeLine(kAccount, kService, "login secret", QString())).exitCode,
        0);
    EXPECT_EQ(security(findArgs(kAccount, kService, QString())).out, "login secret\n");
    EXPECT_EQ(security(findArgs(kAccount, kService, QStringLiteral("login.keychain-db"))).out,
              "login secret\n");

    // A delete takes the first item found: the login's, then the System's.
    const QStringList remove{QStringLiteral("delete-generic-password"), QStringLiteral("-a"),
                             kAccount, QStringLiteral("-s"), kService};
    EXPECT_EQ(security(remove).exitCode, 0);
    EXPECT_EQ(loginSecret(), "(none)");
    EXPECT_EQ(security(findArgs(kAccount, kService, keychain)).out, "system secret\n");
    EXPECT_EQ(security(remove).exitCode, 0);
    EXPECT_EQ(security(findArgs(kAccount, kService, QString())).exitCode, 44);
    EXPECT_EQ(security(remove).exitCode, 44);
}

// A usage error says so on standard error and never repeats a stray word,
// which may well be a secret put where a keychain was expected. (An unknown
// command is not a usage error: see the interactive-mode cases.)
TEST(SecurityUsage, RejectsUnknownOptionsAndMissingValues) {
    const QList<QStringList> wrong = {
        {},
        {QStringLiteral("-i"), QStringLiteral("-q"), QStringLiteral("-x")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-w")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-x"), QStringLiteral("-w")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-w"), QStringLiteral("/k1"), QStringLiteral("/k2")},
        {QStringLiteral("find-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-g"), QStringLiteral("relative.keychain")},
        {QStringLiteral("add-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-w")},
        {QStringLiteral("add-generic-password"), QStringLiteral("-a"), QStringLiteral("A"),
         QStringLiteral("-s"), QStringLiteral("S")},
        {QStringLiteral("add-generic-password"), QStringLiteral("-U"), QStringLiteral("-a"),
         QStringLiteral("A"), QStringLiteral("-s"), QStringLiteral("S"), QStringLiteral("-w"),
         QStringLiteral("hunter2-secret"), QStringLiteral("/k1"), QStringLiteral("/k2")},
        {QStringLiteral("add-generic-password"), QStringLiteral("-U"), QStringLiteral("-a"),
         QStringLiteral("A"), QStringLiteral("-s"), QStringLiteral("S"), QStringLiteral("-w"),
         QStringLiteral("hunter2-secret"), QStringLiteral("-x")},
        {QStringLiteral("-z"), QStringLiteral("find-generic-password")},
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
        EXPECT_FALSE(run.err.contains("hunter2"));
    }
}

// The login keychain of a desktop: a private D-Bus session with GNOME Keyring.
TEST(SecretServiceKeychain, StoresFindsAndDeletesThroughSecretTool) {
    for (const char* tool : {"secret-tool", "gnome-keyring-daemon", "dbus-run-session"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    }
    TempMachine machine;
    const QString runtime = machine.path() + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString results = machine.path() + QStringLiteral("/results");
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
printf '%s\n' "$STORE" | "$SECURITY" -i
echo "add=$?" >>status
printf 'x\nx\n' | "$SECURITY" add-generic-password -a acct -s 'ORBEL ZEVRA Ingest' -w 2>/dev/null
echo "duplicate=$?" >>status
"$SECURITY" find-generic-password -a acct -s 'ORBEL ZEVRA Ingest' -g 2>found >/dev/null
echo "find=$?" >>status
"$SECURITY" find-generic-password -a other -s 'ORBEL ZEVRA Ingest' -w >missing 2>/dev/null
echo "missing=$?" >>status
# Beside it: the same service for another account, and another application's
# item that carries the same service and account among more attributes.
printf '%s\n' 'add-generic-password -a other -s "ORBEL ZEVRA Ingest" -w other-secret' | "$SECURITY" -i
printf 'foreign-secret' | secret-tool store --label=foreign service 'ORBEL ZEVRA Ingest' account acct application other
"$SECURITY" delete-generic-password -a acct -s 'ORBEL ZEVRA Ingest'
echo "delete=$?" >>status
"$SECURITY" find-generic-password -a acct -s 'ORBEL ZEVRA Ingest' -w >after 2>/dev/null
echo "after=$?" >>status
"$SECURITY" find-generic-password -a other -s 'ORBEL ZEVRA Ingest' -w >>after
secret-tool lookup application other >>after
echo >>after
)");
    QDir().mkpath(results);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("ORBEL_ZEVRA_LOGIN_KEYCHAIN_FILE"));
    env.insert(QStringLiteral("HOME"), machine.home());
    env.insert(QStringLiteral("XDG_DATA_HOME"), machine.home() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.insert(QStringLiteral("RESULTS"), results);
    env.insert(QStringLiteral("SECURITY"), kSecurity);
    const QByteArray secret = "pa'ss \"w\" \\ $HOME \t two";
    env.insert(
        QStringLiteral("STORE"),
        QString::fromUtf8(storeLine(QStringLiteral("acct"), QStringLiteral("ORBEL ZEVRA Ingest"),
                                    QString::fromUtf8(secret), QString())
                              .chopped(1)));

    const ToolRun run =
        runTool(QStringLiteral("dbus-run-session"),
                {QStringLiteral("--"), QStringLiteral("/bin/bash"), script}, QByteArray(), env);
    ASSERT_TRUE(run.finished) << run.err.constData();
    EXPECT_EQ(readAllBytes(results + QStringLiteral("/status")),
              QByteArrayLiteral("add=0\nduplicate=45\nfind=0\nmissing=44\ndelete=0\nafter=0\n"))
        << run.err.constData();
    // Only the item named went: what a lookup of that pair finds now is the
    // other application's item; the other account's item is still there.
    EXPECT_EQ(readAllBytes(results + QStringLiteral("/after")),
              QByteArrayLiteral("foreign-secret\nother-secret\nforeign-secret\n"))
        << run.err.constData();
    EXPECT_FALSE(run.err.contains("QDBus")) << run.err.constData();
    // The secret holds a tab: its password line has the hex form.
    const QByteArray found = readAllBytes(results + QStringLiteral("/found"));
    EXPECT_TRUE(found.startsWith("password: 0x")) << found.constData();
    EXPECT_EQ(secretFromPasswordLine(found), secret);
    EXPECT_TRUE(readAllBytes(results + QStringLiteral("/missing")).isEmpty());
}

} // namespace
