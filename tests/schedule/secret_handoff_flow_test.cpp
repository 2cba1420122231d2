// The two secrets on their way from the setup and edit flows to the schedule
// helper: refused before anything runs when the keychain tools cannot take
// them, and otherwise handed over in files, never on any process's command
// line or in its environment.
#include "schedule/ScheduleMachine.h"
#include "support/ProcessScan.h"

#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QRandomGenerator>

#include <atomic>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

const QString intro = QStringLiteral("Set up ORBEL ZEVRA Collector");
const QString client = QStringLiteral("Client org details");
const QString form = QStringLiteral("Monitored BIM servers");
const QString summary = QStringLiteral("Confirm monitored sources");
const QString schedule = QStringLiteral("Schedule");
const QString credentials = QStringLiteral("BIMcloud ZEVRA credentials");
const QString passwordPrompt = QStringLiteral("BIMcloud ZEVRA password");
const QString token = QStringLiteral("ZEVRA collector token");
const QString choice = QStringLiteral("Update schedule");
const QString editor = QStringLiteral("Edit monitored BIM sources");

enum class Flow { Setup, Edit };

// Reads every process's command line and environment, again and again, on a
// thread of its own, and notes where either secret was seen (never the secret).
class ProcessPoller {
  public:
    explicit ProcessPoller(QByteArrayList secrets) : secrets_(std::move(secrets)) {
        thread_ = std::thread([this] {
            while (!stop_)
                scanOnce();
        });
    }
    ~ProcessPoller() { stop(); }
    void stop() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }
    QStringList sightings() const {
        std::lock_guard guard(lock_);
        return sightings_;
    }
    int scans() const { return scans_; }
    // Whether a command line holding this was seen: proof that the poller
    // looked while that process ran.
    bool sawCommandLineWith(const QByteArray& text) const {
        std::lock_guard guard(lock_);
        for (const QByteArray& line : commandLines_)
            if (line.contains(text))
                return true;
        return false;
    }

  private:
    void scanOnce() {
        for (const ProcessText& process : scanProcesses()) {
            for (const auto& [what, bytes] : {std::pair{"cmdline", &process.commandLine},
                                              std::pair{"environ", &process.environment}}) {
                std::lock_guard guard(lock_);
                if (bytes == &process.commandLine && bytes->contains("--bimcloud-pass-file"))
                    commandLines_ << *bytes;
                for (qsizetype i = 0; i < secrets_.size(); ++i) {
                    const QString sighting = QString("secret %1 in /proc/%2/%3")
                                                 .arg(i)
                                                 .arg(QString::fromStdString(process.pid), what);
                    if (bytes->contains(secrets_.at(i)) && !sightings_.contains(sighting))
                        sightings_ << sighting;
                }
            }
        }
        ++scans_;
    }

    const QByteArrayList secrets_;
    std::atomic<bool> stop_ = false;
    std::atomic<int> scans_ = 0;
    mutable std::mutex lock_;
    QStringList sightings_;
    QByteArrayList commandLines_;
    std::thread thread_;
};

} // namespace

class SecretHandoffFlow : public ScheduleMachine {
  protected:
    void SetUp() override {
        ScheduleMachine::SetUp();
        writeMachineConfig({reachableBasic("HQ")});
        writeMachineSettings("CLIENT_CODE='ACME'\nBIMCLOUD_USER='svc'\n");
    }
    // Answers every dialog of the flow up to and including the token prompt.
    void answerFlow(Flow flow, const QString& password, const QString& typedToken) {
        if (flow == Flow::Setup) {
            answerNext(reply(intro));
            answerNext(reply(client, {"acme", "1", "0", "0"}));
            answerNext(reply(form, {"HQ", "127.0.0.1", openPort()}));
            answerNext(reply(summary));
            answerNext(reply(schedule));
            answerNext(reply(credentials, {"svc", password}));
        } else {
            answerNext(reply(choice, {}, 1));
            answerNext(reply(client));
            answerNext(reply(editor));
            answerNext(reply(summary));
            answerNext(reply(schedule));
            answerNext(reply(passwordPrompt, {password}));
        }
        answerNext(reply(token, {typedToken}));
    }
    void press(Flow flow) {
        SetupWindowController& c = ready();
        (flow == Flow::Setup ? c.setupButton() : c.updateButton())->click();
    }
    QStringList handoffFolders() const {
        return QDir(QDir::tempPath())
            .entryList({"orbel-zevra-handoff.*"}, QDir::AllEntries | QDir::NoDotAndDotDot);
    }
};

// A secret the keychain tools cannot take ends either flow with one notice
// naming it and "Failed.": nothing runs and no file is written for the helper.
TEST_F(SecretHandoffFlow, ASecretTheKeychainCannotTakeEndsTheFlowFailedBeforeAnythingRuns) {
    const QString tail =
        " holds a tab, a line break or another control character, or is longer than 1024 "
        "bytes, so it cannot be stored in the keychain. Nothing was changed.";
    const QString euro = QString::fromUtf8("\u20ac");
    const struct {
        const char* name;
        Flow flow;
        QString password, token;
        QString message, informative;
    } cases[] = {
        {"setup, password with a tab", Flow::Setup, "pass\tword", "tok",
         "BIMcloud password not accepted", "The BIMcloud password" + tail},
        {"setup, password with a line feed", Flow::Setup, "password\n", "tok",
         "BIMcloud password not accepted", "The BIMcloud password" + tail},
        {"setup, token of 1025 bytes", Flow::Setup, "pw", QString(1025, 't'),
         "Collector token not accepted", "The collector token" + tail},
        {"edit, token with an escape", Flow::Edit, "pw", "tok\x1b[0m",
         "Collector token not accepted", "The collector token" + tail},
        {"edit, password crossing 1024 bytes", Flow::Edit, QString(1022, 'p') + euro, "tok",
         "BIMcloud password not accepted", "The BIMcloud password" + tail},
    };
    const QStringList foldersBefore = handoffFolders();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerFlow(c.flow, c.password, c.token);
        answerNext([&c](const Alert& alert) -> std::optional<int> {
            EXPECT_EQ(alert.message, c.message);
            EXPECT_EQ(alert.informative, c.informative);
            EXPECT_EQ(alert.buttons, QStringList{"OK"});
            return 0;
        });
        const size_t before = shownAlerts().size();
        press(c.flow);
        drainMainQueue();
        EXPECT_EQ(shownAlerts().size() - before, 8u);
        EXPECT_EQ(statuses.last(), "Failed.");
        EXPECT_FALSE(statuses.contains("Done."));
        EXPECT_TRUE(nothingRan());
        EXPECT_EQ(handoffFolders(), foldersBefore);
    }
}

// While either flow's privileged run goes through the runner double and the
// helper stand-in, another reader of /proc never finds either secret in any
// process's command line or environment; the helper gets both from its files,
// which are private to this user, and the folder is gone after the run.
TEST_F(SecretHandoffFlow, NoProcessShowsEitherSecretWhileTheHelperGetsThemFromItsFiles) {
    // The helper stays a moment, so the poller sees it and its parents run.
    const QString helper = machine.paths().scheduleHelper;
    machine.write(helper, readAllBytes(helper) + "sleep 0.4\n", true);
    const QString nonce = QString::number(QRandomGenerator::global()->generate64(), 16);
    const QString password = "canary-P-" + nonce + " 'q' $x";
    const QString tokenValue = "canary-T-" + nonce;
    for (const Flow flow : {Flow::Setup, Flow::Edit}) {
        SCOPED_TRACE(flow == Flow::Setup ? "Setup scheduled" : "Edit sources");
        QFile::remove(machine.path() + "/helper-handoff");
        answerFlow(flow, password, tokenValue);
        ProcessPoller poller({password.toUtf8(), tokenValue.toUtf8(), nonce.toUtf8()});
        press(flow);
        ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
        poller.stop();
        EXPECT_EQ(statuses.last(), "Done.");
        EXPECT_EQ(poller.sightings(), QStringList());
        EXPECT_TRUE(poller.sawCommandLineWith("--bimcloud-pass-file"))
            << "the poller never saw the helper run (" << poller.scans() << " scans)";
        EXPECT_GT(poller.scans(), 2);

        // The helper read the right secrets from its files.
        const QByteArrayList received = helperArguments();
        const qsizetype pass = received.indexOf("--bimcloud-pass-file");
        const qsizetype tok = received.indexOf("--collector-token-file");
        ASSERT_GE(pass, 0);
        ASSERT_GE(tok, 0);
        EXPECT_TRUE(received.value(pass + 1) == password.toUtf8());
        EXPECT_TRUE(received.value(tok + 1) == tokenValue.toUtf8());
        // As the helper saw them: a regular file of mode 600 and a folder of
        // mode 700, both this user's; the folder is gone now.
        const QStringList seen = handoffFiles();
        ASSERT_EQ(seen.size(), 4) << seen.join('\n').toStdString();
        const QString user = qEnvironmentVariable("USER", "root");
        for (int i = 0; i < 4; i += 2) {
            const QString file = seen.at(i).section(' ', 0, 0);
            EXPECT_TRUE(seen.at(i).endsWith(" 600 " + user + " regular file") ||
                        seen.at(i).endsWith(" 600 " + user + " regular empty file"))
                << seen.at(i).toStdString();
            EXPECT_EQ(seen.at(i + 1), file.section('/', 0, -2) + " 700 " + user + " directory");
            EXPECT_TRUE(file.startsWith(QDir::tempPath() + "/orbel-zevra-handoff."));
            EXPECT_FALSE(QFile::exists(file.section('/', 0, -2)));
        }
        EXPECT_FALSE(allOutput().contains(nonce));
        EXPECT_FALSE(readAllBytes(machine.privilegedLog()).contains(nonce.toUtf8()));
    }
}
