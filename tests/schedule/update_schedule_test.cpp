// "Update schedule": the choice, the edit of the saved sources as text, and
// which stored secrets are reused or asked for.
#include "dialogs/AlertInspection.h"
#include "schedule/ScheduleMachine.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

const QString choice = QStringLiteral("Update schedule");
const QString client = QStringLiteral("Client org details");
const QString editor = QStringLiteral("Edit monitored BIM sources");
const QString notice = QStringLiteral("Check monitored BIM server details");
const QString summary = QStringLiteral("Confirm monitored sources");
const QString unreachable = QStringLiteral("Some local BIMcloud sources did not respond");
const QString schedule = QStringLiteral("Schedule");
const QString credentials = QStringLiteral("BIMcloud ZEVRA credentials");
const QString password = QStringLiteral("BIMcloud ZEVRA password");
const QString token = QStringLiteral("ZEVRA collector token");
const QString collectorService = QStringLiteral("ORBEL ZEVRA Collector");
const QString ingestService = QStringLiteral("ORBEL ZEVRA Ingest");
const QString usingStoredPassword =
    QStringLiteral("Using stored password (ORBEL ZEVRA Collector).\n");
const QString usingStoredToken = QStringLiteral("Using stored password (ORBEL ZEVRA Ingest).\n");
const MonitoredSource tenant{"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"};

QString base64(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// A saved settings file with the given keys; an absent value leaves its key out.
QByteArray settings(std::optional<QString> clientCode, std::optional<QString> user,
                    std::optional<QString> passwordAccount, std::optional<QString> tokenAccount) {
    QByteArray text = "SERVER_BASE_URL='http://127.0.0.1'\n";
    const std::pair<const char*, std::optional<QString>> entries[] = {
        {"CLIENT_CODE", clientCode},
        {"BIMCLOUD_USER", user},
        {"BIMCLOUD_KEYCHAIN_ACCOUNT", passwordAccount},
        {"COLLECTOR_KEYCHAIN_ACCOUNT", tokenAccount},
    };
    for (const auto& [key, value] : entries)
        if (value)
            text += QByteArray(key) + "='" + value->toUtf8() + "'\n";
    return text;
}

} // namespace

class UpdateSchedule : public ScheduleMachine {
  protected:
    void SetUp() override {
        ScheduleMachine::SetUp();
        savedText = "bimcloud_basic|HQ|http://127.0.0.1|" + openPort() +
                    "\nbimcloud_saas|-|https://acme.bimcloud.com|-";
        writeMachineConfig({reachableBasic("HQ"), tenant});
    }
    void press() { ready().updateButton()->click(); }
    // The first answers of an edit that keeps the saved client code and text.
    void editUnchanged() {
        answerNext(reply(choice, {}, 1));
        answerNext(reply(client));
        answerNext(reply(editor));
        answerNext(reply(summary));
    }

    QString savedText;
};

TEST_F(UpdateSchedule, CancelOrClosingTheChoiceEndsCancelledWithoutALogLine) {
    for (const std::optional<int> button : {std::optional<int>(2), std::optional<int>()}) {
        answerNext([button](const Alert& alert) -> std::optional<int> {
            EXPECT_EQ(alert.message, choice);
            EXPECT_EQ(alert.informative,
                      "Choose whether to update run time only, or edit monitored "
                      "BIM sources and schedule together.");
            EXPECT_EQ(alert.buttons,
                      QStringList({"Time only", "Edit sources + schedule", "Cancel"}));
            return button;
        });
        press();
        EXPECT_EQ(statuses, QStringList({"Cancelled."}));
        EXPECT_TRUE(outputs.isEmpty());
    }
    EXPECT_TRUE(nothingRan());
}

TEST_F(UpdateSchedule, TimeOnlyChoiceChangesOnlyTheRunTime) {
    writeMachineSettings(settings("ACME", "svc", std::nullopt, std::nullopt));
    answerNext(reply(choice, {}, 0));
    answerNext(reply(schedule, {"23", "59", "1"}));
    press();
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    EXPECT_EQ(shownMessages(), QStringList({choice, schedule}));
    expectHelperArguments(
        {"--hour", "23", "--minute", "59", "--interval-hours", "1", "--time-only"});
}

TEST_F(UpdateSchedule, StoredSecretsAreReusedAndTheSavedListIsEditedAsText) {
    writeMachineSettings(
        settings("acme", "svc", "ACME@orbel-zevra-bimcloud-sources", "ACME@orbel-zevra-ingest"));
    const QString storedPassword = "stored 'pw' \"x\"";
    const QString storedToken = "stored-token";
    storeItem(collectorService, "ACME@orbel-zevra-bimcloud-sources", storedPassword, true);
    storeItem(ingestService, "ACME@orbel-zevra-ingest", storedToken);

    answerNext(reply(choice, {}, 1));
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, client);
        EXPECT_EQ(alert.informative,
                  "Edit monitored BIM sources directly in the next step. Add "
                  "rows to include new sources, remove rows to retire old ones.");
        const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
        EXPECT_EQ(fields.size(), 1);
        EXPECT_EQ(fields.value(0)->placeholderText(), "Client ID");
        EXPECT_EQ(fields.value(0)->text(), "ACME");
        return 0;
    });
    answerNext([this](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, editor);
        EXPECT_EQ(
            alert.informative,
            "Existing source list loaded from this Mac. Edit lines to add/remove/update entries.");
        EXPECT_EQ(alert.buttons, QStringList({"OK", "Cancel"}));
        const AccessoryContents contents = inspectAccessory(alert.accessory);
        EXPECT_EQ(contents.labels.value(0)->text(),
                  "One source per line:\nsource_type|instance_label|url|port");
        EXPECT_EQ(contents.textEditor->toPlainText(), savedText);
        // A new source is added as a line of its own.
        contents.textEditor->appendPlainText("bimcloud_local|Studio|127.0.0.1|" + openPort());
        return 0;
    });
    answerNext(reply(summary));
    answerNext(reply(schedule, {"", "", "4"}));
    press();
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    EXPECT_EQ(shownMessages(), QStringList({choice, client, editor, summary, schedule}));
    EXPECT_EQ(statuses, QStringList({"Running…", "Running…", "Done."}));
    expectHelperArguments(
        fullArguments("svc", storedPassword, "ACME",
                      base64(savedText + "\nbimcloud_local|Studio|http://127.0.0.1|" + openPort()),
                      storedToken, "8", "15", "4"));

    EXPECT_EQ(outputs.mid(0, 2), QStringList({"Logs ready.\n", "→ Schedule edit\n"}));
    const qsizetype passwordLine = outputs.indexOf(usingStoredPassword);
    const qsizetype tokenLine = outputs.indexOf(usingStoredToken);
    EXPECT_GE(passwordLine, 0);
    EXPECT_EQ(tokenLine, passwordLine + 1);
    EXPECT_EQ(outputs.count(usingStoredPassword) + outputs.count(usingStoredToken), 2);
    const QByteArray setupLog = readAllBytes(machine.paths().setupLog);
    for (const QString& secret : {storedPassword, storedToken}) {
        EXPECT_FALSE(allOutput().contains(secret));
        EXPECT_FALSE(setupLog.contains(secret.toUtf8()));
    }
}

TEST_F(UpdateSchedule, AnEmptyClientCodeFailsBeforeTheEditor) {
    const struct {
        const char* name;
        std::optional<QString> saved;
        QStringList typed;
    } cases[] = {
        {"no saved client code, left empty", std::nullopt, {}},
        {"saved client code cleared", "abc", {""}},
        {"only spaces typed", std::nullopt, {"   "}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeMachineSettings(settings(c.saved, "svc", std::nullopt, std::nullopt));
        const size_t before = shownAlerts().size();
        answerNext(reply(choice, {}, 1));
        answerNext([&c](const Alert& alert) -> std::optional<int> {
            const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
            EXPECT_EQ(fields.value(0)->text(), c.saved ? c.saved->toUpper() : QString());
            return reply(client, c.typed)(alert);
        });
        press();
        EXPECT_EQ(shownAlerts().size() - before, 2u);
        EXPECT_EQ(statuses, QStringList({"Running…", "Failed."}));
        EXPECT_EQ(outputs.last(), "Missing client ID.\n");
    }
    EXPECT_TRUE(nothingRan());
}

TEST_F(UpdateSchedule, AnEditThatLeavesNoSourceOrCannotBeReadRunsNothing) {
    writeMachineSettings(settings("ACME", "svc", std::nullopt, std::nullopt));
    const struct {
        const char* name;
        QString text;
        int button;
        QString noticeText; // empty: no notice
    } cases[] = {
        {"every line deleted", "", 0, {}},
        {"only blank lines", "\n   \n\t\n", 0, {}},
        {"editor cancelled", "bimcloud_saas|-|acme.bimcloud.com|-", 1, {}},
        {"unsupported type", "bimcloud_saas|-|acme.bimcloud.com|-\n\nBIMcloud_Cloud|X|host|1", 0,
         "Line 3 has unsupported source type 'BIMcloud_Cloud'. Use bimcloud_basic, bimcloud_local, "
         "or bimcloud_saas."},
        {"three fields", "bimcloud_basic|HQ|127.0.0.1", 0,
         "Line 1 is invalid. Expected: source_type|instance_label|url|port"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answerNext(reply(choice, {}, 1));
        answerNext(reply(client));
        answerNext(editSources(c.text, c.button));
        if (!c.noticeText.isEmpty())
            answerNext([&c](const Alert& alert) -> std::optional<int> {
                EXPECT_EQ(alert.message, notice);
                EXPECT_EQ(alert.informative, c.noticeText);
                return 0;
            });
        press();
        EXPECT_EQ(shownMessages().last(), c.noticeText.isEmpty() ? editor : notice);
        EXPECT_EQ(statuses, QStringList({"Running…", "Cancelled."}));
    }
    EXPECT_TRUE(nothingRan());
}

TEST_F(UpdateSchedule, SaasOnlyAfterEditingReadsNoPasswordAndPassesThePlaceholderPair) {
    writeMachineSettings(
        settings("ACME", "svc", "ACME@orbel-zevra-bimcloud-sources", "ACME@orbel-zevra-ingest"));
    storeItem(collectorService, "ACME@orbel-zevra-bimcloud-sources", "stored pw");
    storeItem(ingestService, "ACME@orbel-zevra-ingest", "stored-token");
    answerNext(reply(choice, {}, 1));
    answerNext(reply(client));
    answerNext(editSources("bimcloud_saas|Cloud|ACME.bimcloud.com/|443"));
    answerNext(reply(summary));
    answerNext(reply(schedule));
    press();
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    expectHelperArguments(fullArguments("graphisoft-id", "-", "ACME",
                                        base64("bimcloud_saas|Cloud|https://ACME.bimcloud.com|-"),
                                        "stored-token"));
    EXPECT_FALSE(outputs.contains(usingStoredPassword));
    EXPECT_TRUE(outputs.contains(usingStoredToken));
}

TEST_F(UpdateSchedule, SavedUserAndAccountDecideHowTheBimcloudPasswordIsObtained) {
    storeItem(ingestService, "ACME@orbel-zevra-ingest", "stored-token");
    // Stored under the account a schedule would have used, but not named in the settings.
    storeItem(collectorService, "ACME@orbel-zevra-bimcloud-sources", "unnamed pw");
    storeItem(collectorService, "svc@login", "login pw");
    const QString asked = "No stored BIMcloud password was found for this schedule. Enter password "
                          "for user svc.";
    const struct {
        const char* name;
        std::optional<QString> user, account;
        QString dialog; // empty: nothing is asked
        QStringList typed;
        QString expectedUser, expectedPassword;
    } cases[] = {
        {"no saved user",
         std::nullopt,
         "svc@login",
         credentials,
         {"new user", "typed pw"},
         "new user",
         "typed pw"},
        {"user of spaces",
         "   ",
         "svc@login",
         credentials,
         {"new user", "typed pw"},
         "new user",
         "typed pw"},
        {"no account", " svc ", std::nullopt, password, {" typed pw "}, "svc", " typed pw "},
        {"empty account", "svc", "  ", password, {"typed pw"}, "svc", "typed pw"},
        {"nothing stored", "svc", "nobody@nowhere", password, {"typed pw"}, "svc", "typed pw"},
        {"stored", "svc", " svc@login ", {}, {}, "svc", "login pw"},
    };
    const QByteArray loginItems = readAllBytes(machine.loginKeychain());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeMachineSettings(settings("ACME", c.user, c.account, "ACME@orbel-zevra-ingest"));
        editUnchanged();
        answerNext(reply(schedule));
        if (c.dialog == password)
            answerNext([&](const Alert& alert) -> std::optional<int> {
                EXPECT_EQ(alert.informative, asked);
                EXPECT_EQ(alert.buttons, QStringList({"OK", "Cancel"}));
                const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
                EXPECT_EQ(fields.size(), 1);
                EXPECT_EQ(fields.value(0)->placeholderText(), password);
                EXPECT_TRUE(isSecureField(fields.value(0)));
                return reply(password, c.typed)(alert);
            });
        else if (!c.dialog.isEmpty())
            answerNext(reply(c.dialog, c.typed));
        press();
        ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
        EXPECT_EQ(statuses.last(), "Done.");
        QStringList expectedDialogs = {choice, client, editor, summary, schedule};
        if (!c.dialog.isEmpty())
            expectedDialogs << c.dialog;
        EXPECT_EQ(shownMessages().mid(shownMessages().size() - expectedDialogs.size()),
                  expectedDialogs);
        expectHelperArguments(fullArguments(c.expectedUser, c.expectedPassword, "ACME",
                                            base64(savedText), "stored-token"));
        EXPECT_EQ(outputs.contains(usingStoredPassword), c.dialog.isEmpty());
        // A typed password is handed to the helper, not stored by the flow.
        EXPECT_TRUE(readAllBytes(machine.loginKeychain()) == loginItems);
        EXPECT_FALSE(QFile::exists(machine.paths().userConfigDir));
    }
}

TEST_F(UpdateSchedule, TheTokenIsLookedUpUnderTheSavedAccountElseUnderTheTypedClientCode) {
    storeItem(collectorService, "pw@acct", "stored pw");
    storeItem(ingestService, "ABC@orbel-zevra-ingest", "token of ABC");
    storeItem(ingestService, "XYZ@orbel-zevra-ingest", "token of XYZ");
    storeItem(ingestService, "custom@acct", "custom token", true);
    const struct {
        const char* name;
        std::optional<QString> tokenAccount;
        QString expectedToken;
    } cases[] = {
        {"no saved account", std::nullopt, "token of ABC"},
        {"saved account of spaces", "  ", "token of ABC"},
        {"saved account", " custom@acct ", "custom token"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeMachineSettings(settings("xyz", "svc", "pw@acct", c.tokenAccount));
        answerNext(reply(choice, {}, 1));
        answerNext(reply(client, {"abc"}));
        answerNext(reply(editor));
        answerNext(reply(summary));
        answerNext(reply(schedule));
        press();
        ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
        expectHelperArguments(
            fullArguments("svc", "stored pw", "ABC", base64(savedText), c.expectedToken));
        EXPECT_TRUE(outputs.contains(usingStoredToken));
    }
}

TEST_F(UpdateSchedule, CancellingOrDecliningAnyDialogRunsNothing) {
    // An unreachable local source, so that the reachability warning shows.
    const QString text = "bimcloud_basic|HQ|127.0.0.1|" + closedPort();
    const struct {
        const char* name;
        std::optional<QString> user, account; // saved BIMCLOUD_USER and its keychain account
        QList<Answer> answers;                // after the choice, the last one ends the flow
    } cases[] = {
        {"client prompt cancelled", "svc", "a@b", {reply(client, {}, 1)}},
        {"client prompt closed", "svc", "a@b", {reply(client, {}, std::nullopt)}},
        {"summary: go back",
         "svc",
         "a@b",
         {reply(client), editSources(text), reply(summary, {}, 1)}},
        {"reachability: cancel setup",
         "svc",
         "a@b",
         {reply(client), editSources(text), reply(summary), reply(unreachable, {}, 1)}},
        {"schedule cancelled",
         "svc",
         "a@b",
         {reply(client), editSources(text), reply(summary), reply(unreachable),
          reply(schedule, {}, 1)}},
        {"credentials cancelled",
         std::nullopt,
         "a@b",
         {reply(client), editSources(text), reply(summary), reply(unreachable), reply(schedule),
          reply(credentials, {"u", "p"}, 1)}},
        {"password prompt cancelled",
         "svc",
         "a@b",
         {reply(client), editSources(text), reply(summary), reply(unreachable), reply(schedule),
          reply(password, {"p"}, 1)}},
        {"password empty",
         "svc",
         "a@b",
         {reply(client), editSources(text), reply(summary), reply(unreachable), reply(schedule),
          reply(password, {""})}},
        {"token cancelled",
         "svc",
         "a@b",
         {reply(client), editSources(text), reply(summary), reply(unreachable), reply(schedule),
          reply(password, {"p"}), reply(token, {"t"}, 1)}},
        {"token empty",
         "svc",
         "a@b",
         {reply(client), editSources(text), reply(summary), reply(unreachable), reply(schedule),
          reply(password, {"p"}), reply(token, {""})}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeMachineSettings(settings("ACME", c.user, c.account, std::nullopt));
        const size_t before = shownAlerts().size();
        answerNext(reply(choice, {}, 1));
        for (const Answer& answer : c.answers)
            answerNext(answer);
        press();
        EXPECT_EQ(shownAlerts().size() - before, size_t(c.answers.size()) + 1);
        EXPECT_EQ(statuses.first(), "Running…");
        EXPECT_EQ(statuses.last(), "Cancelled.");
    }
    EXPECT_TRUE(nothingRan());
}

TEST_F(UpdateSchedule, WithoutAnEarlierScheduleTheEditFallsBackToTheFullSetup) {
    const QString noSchedule =
        "No existing scheduled config found; switching to full schedule setup.\n";
    const QString noSources =
        "No existing monitored sources found; switching to full schedule setup.\n";
    const struct {
        const char* name;
        QByteArray config; // empty: no file
        bool settingsFile;
        QString line;
    } cases[] = {
        {"no saved settings", "keep", false, noSchedule},
        {"no configuration", {}, true, noSchedule},
        {"configuration without sources", R"({"sources": []})", true, noSources},
    };
    controller().toggleLogs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(machine.paths().machineSettingsEnv);
        if (c.config != "keep")
            QFile::remove(machine.paths().machineConfigJson);
        if (!c.config.isEmpty() && c.config != "keep")
            machine.write(machine.paths().machineConfigJson, c.config);
        if (c.settingsFile)
            writeMachineSettings(settings("ACME", "svc", std::nullopt, std::nullopt));
        answerNext(reply(choice, {}, 1));
        answerNext(reply("Set up ORBEL ZEVRA Collector", {}, 1));
        press();
        EXPECT_EQ(outputs, QStringList({"→ Schedule edit\n", c.line, "→ Schedule setup\n"}));
        EXPECT_EQ(statuses, QStringList({"Running…", "Running…", "Cancelled."}));
    }
    EXPECT_TRUE(nothingRan());
}
