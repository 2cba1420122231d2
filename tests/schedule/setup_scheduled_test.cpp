// "Setup scheduled" and its time-only mode: what is asked, in which order, and
// exactly what reaches the schedule helper.
#include "dialogs/AlertInspection.h"
#include "schedule/ScheduleMachine.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

const QString intro = QStringLiteral("Set up ORBEL ZEVRA Collector");
const QString client = QStringLiteral("Client org details");
const QString form = QStringLiteral("Monitored BIM servers");
const QString summary = QStringLiteral("Confirm monitored sources");
const QString unreachable = QStringLiteral("Some local BIMcloud sources did not respond");
const QString schedule = QStringLiteral("Schedule");
const QString credentials = QStringLiteral("BIMcloud ZEVRA credentials");
const QString token = QStringLiteral("ZEVRA collector token");
// This is the output line of a time-only run that cannot find both machine files before it
// switches to the full setup.
const QString noSchedule =
    QStringLiteral("No existing scheduled config found; switching to full schedule setup.\n");
// This is the output line when the client ID is blank or no count is above zero, written before
// the sources form would show.
const QString missingClient = QStringLiteral("Missing client ID or monitored BIM server count.\n");
// A SaaS tenant with "-" for its name and port. The time-only tests reuse it as the one source in
// the configuration.
const MonitoredSource tenant{"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"};

// Expected --sources-b64 payloads are the Latin-1 text of the base64 of the joined source lines.
QString base64(const QByteArray& text) {
    return QString::fromLatin1(text.toBase64());
}

// The row names of a sources form ("BCB 1/2", ...), below its four column headers.
QStringList rowNames(const Alert& alert) {
    QStringList names;
    // Index 4 skips the form's four column headers, so only the row names remain.
    const QList<QLabel*> labels = inspectAccessory(alert.accessory).labels;
    for (qsizetype i = 4; i < labels.size(); ++i)
        names << labels.at(i)->text();
    return names;
}

QStringList fieldTexts(const Alert& alert) {
    // The texts of all the accessory's line edits, in the order inspectAccessory gives them. For a
    // sources form that is name, URL and port for each row in turn.
    QStringList texts;
    for (const QLineEdit* field : inspectAccessory(alert.accessory).fields)
        texts << field->text();
    return texts;
}

} // namespace

class SetupScheduled : public ScheduleMachine {
  protected:
    void press() { ready().setupButton()->click(); }
};

// The count fields follow the rules of sourceCountFromField. In the first case, "abc" and "-1"
// both count 0, so only two Basic rows show. All-zero or unreadable counts, or a blank or
// spaces-only client ID, stop the flow before the form.
TEST_F(SetupScheduled, CountFieldsDecideTheFormRowsAndAMissingClientOrCountStopsBeforeTheForm) {
    const struct {
        QStringList typed; // client ID and the three counts
        QStringList rows;  // the form's rows; none: the flow fails before the form
    } cases[] = {
        {{"abc", "2", "abc", "-1"}, {"BCB 1/2", "BCB 2/2"}},
        {{"abc", "", "1", "+2"}, {"BC 1/1", "BC SaaS 1/2", "BC SaaS 2/2"}},
        {{"abc", "-1", "", "abc"}, {}},
        {{"abc", "0", "0", "0"}, {}},
        {{"", "1", "1", "1"}, {}},
        {{"   ", "1", "0", "0"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed.join('|').toStdString());
        const size_t before = shownAlerts().size();
        answerNext(reply(intro));
        answerNext(reply(client, c.typed));
        // The form is answered with button 1, so the cases that reach it end as "Cancelled." and
        // never as "Failed.".
        if (!c.rows.isEmpty())
            answerNext([&c](const Alert& alert) -> std::optional<int> {
                EXPECT_EQ(alert.message, form);
                EXPECT_EQ(rowNames(alert), c.rows);
                return 1;
            });
        press();
        // Two dialogs (intro and client) show when the flow stops early, and three when it also
        // shows the form.
        EXPECT_EQ(shownAlerts().size() - before, c.rows.isEmpty() ? 2u : 3u);
        if (c.rows.isEmpty()) {
            EXPECT_EQ(statuses, QStringList({"Running…", "Failed."}));
            EXPECT_EQ(outputs.last(), missingClient);
        } else {
            EXPECT_EQ(statuses, QStringList({"Running…", "Cancelled."}));
            EXPECT_FALSE(outputs.contains(missingClient));
        }
    }
    EXPECT_TRUE(nothingRan());
}

TEST_F(SetupScheduled, WithoutUsableSourcesOnThisMacTheClientPromptShowsOnlyItsPlaceholders) {
    const struct {
        const char* name;
        QByteArray config; // empty: no configuration file
    } cases[] = {
        {"no configuration file", {}},
        {"no sources in it", R"({"sources": []})"},
        {"not JSON", "{sources"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case writes nothing. Later cases overwrite the file, and nothing removes it,
        // so "no configuration file" must stay first.
        if (!c.config.isEmpty())
            machine.write(machine.paths().machineConfigJson, c.config);
        answerNext(reply(intro));
        answerNext([](const Alert& alert) -> std::optional<int> {
            EXPECT_EQ(alert.message, client);
            EXPECT_EQ(alert.informative,
                      "Client ID must be the ORBEL-provided 3 or 4 character code. Enter how many "
                      "BIMcloud Basic, BIMcloud, and BIMcloud SaaS sources this Mac will monitor. "
                      "Use Update schedule anytime to add or remove monitored sources without "
                      "reinstalling the collector. Set any source count to 0 to retire all sources "
                      "of that type.");
            QStringList placeholders;
            for (const QLineEdit* field : inspectAccessory(alert.accessory).fields) {
                placeholders << field->placeholderText();
                EXPECT_TRUE(isEditableField(field));
            }
            EXPECT_EQ(placeholders, QStringList({"Client ID", "Number of BIMcloud Basic servers",
                                                 "Number of BIMcloud servers",
                                                 "Number of BIMcloud SaaS servers"}));
            // Besides blank counts, the client ID field is empty too.
            EXPECT_EQ(fieldTexts(alert), QStringList({"", "", "", ""}));
            return 1;
        });
        press();
        EXPECT_EQ(statuses.last(), "Cancelled.");
    }
    EXPECT_TRUE(nothingRan());
}

TEST_F(SetupScheduled, SourcesOnThisMacPrefillTheCountsAndTheFormAndReachTheHelperAsConfirmed) {
    const MonitoredSource other{"bimcloud_other", "X", "https://other.example", "1"};
    // The order of sources in the file sets the row order. In the payload, bimcloud_basic rows
    // come first, then bimcloud_saas, and the unknown type is dropped.
    writeMachineConfig({reachableBasic("HQ"), other, tenant, reachableBasic()});
    answerNext(reply(intro));
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, client);
        // An unknown type counts nowhere; the client ID is never prefilled.
        EXPECT_EQ(fieldTexts(alert), QStringList({"", "2", "0", "1"}));
        // The client ID is typed lower case and reaches the helper upper case, as "ACME".
        inspectAccessory(alert.accessory).fields.at(0)->setText("acme");
        return 0;
    });
    answerNext([this](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, form);
        EXPECT_EQ(rowNames(alert), QStringList({"BCB 1/2", "BCB 2/2", "BC SaaS 1/1"}));
        // There are three fields per row. A source saved with the name "-" shows an empty name
        // field, which returns to the helper as "-". The SaaS row's port field reads "No port".
        EXPECT_EQ(fieldTexts(alert),
                  QStringList({"HQ", "http://127.0.0.1", openPort(), "", "http://127.0.0.1",
                               openPort(), "", "https://acme.bimcloud.com", "No port"}));
        return 0;
    });
    answerNext(reply(summary));
    // These are hour 6, minute 30 and a 12-hour interval, the last three arguments to
    // fullArguments.
    answerNext(reply(schedule, {"6", "30", "12"}));
    answerNext(reply(credentials, {"svc user", "pw"}));
    answerNext(reply(token, {"tok"}));
    press();
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    EXPECT_EQ(statuses, QStringList({"Running…", "Running…", "Done."}));
    const QByteArray port = openPort().toUtf8();
    // Confirmed sources travel as lines of type|name|URL|port, joined by line feeds with no
    // trailing one.
    const QByteArray sources = "bimcloud_basic|HQ|http://127.0.0.1|" + port +
                               "\nbimcloud_basic|-|http://127.0.0.1|" + port +
                               "\nbimcloud_saas|-|https://acme.bimcloud.com|-";
    expectHelperArguments(
        fullArguments("svc user", "pw", "ACME", base64(sources), "tok", "6", "30", "12"));
    // The reachable local source is reported as one "OK" line naming its host and port.
    EXPECT_TRUE(outputs.contains("  OK HQ 127.0.0.1:" + openPort() + "\n"));
}

TEST_F(SetupScheduled, SaasOnlyAsksNoCredentialsAndPassesThePlaceholderPair) {
    answerNext(reply(intro));
    // With only a SaaS count, no credentials dialog shows. The helper gets "graphisoft-id" and "-"
    // as its user and password, and "abc" becomes "ABC".
    answerNext(reply(client, {"abc", "0", "0", "1"}));
    answerNext(reply(form, {"", "acme.bimcloud.com"}));
    answerNext(reply(summary));
    answerNext(reply(schedule));
    answerNext(reply(token, {"tok-1"}));
    press();
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    EXPECT_EQ(shownMessages(), QStringList({intro, client, form, summary, schedule, token}));
    EXPECT_EQ(statuses, QStringList({"Running…", "Running…", "Done."}));
    const QString payload = base64("bimcloud_saas|-|https://acme.bimcloud.com|-");
    expectHelperArguments(fullArguments("graphisoft-id", "-", "ABC", payload, "tok-1"));

    // One source: one line of four fields, no line feed.
    const QByteArrayList received = helperArguments();
    // The payload is the word right after --sources-b64 on the helper's command line.
    const qsizetype at = received.indexOf("--sources-b64");
    ASSERT_GE(at, 0);
    const QByteArray decoded = QByteArray::fromBase64(received.value(at + 1));
    EXPECT_FALSE(decoded.contains('\n'));
    EXPECT_EQ(decoded.split('|').size(), 4);

    // The flow opened the logs; the run's line stops at the BIMcloud user.
    EXPECT_TRUE(controller().logsVisible());
    ASSERT_GE(outputs.size(), 3);
    EXPECT_EQ(outputs.mid(0, 2), QStringList({"Logs ready.\n", "→ Schedule setup\n"}));
    EXPECT_TRUE(outputs.at(2).startsWith("→ HELPER="));
    EXPECT_TRUE(outputs.at(2).endsWith("--bimcloud-user 'graphisoft-id'\n"));
}

TEST_F(SetupScheduled, SecretsWithQuotesReachTheHelperAsOneExactWordAndNeverTheLogs) {
    const QString user = "o'brien";
    const QString password = "it's \"x\" $HOME `id` \\ '' end";
    const QString tokenTyped = " to'ken $(id) "; // used as typed, spaces included
    answerNext(reply(intro));
    answerNext(reply(client, {"Ab1", "1", "0", "0"}));
    answerNext(reply(form, {"Office", "127.0.0.1/", openPort()}));
    answerNext(reply(summary));
    // An empty hour and minute fall back to 8 and 15, which the expected arguments below show.
    answerNext(reply(schedule, {"", "", "daily"}));
    answerNext(reply(credentials, {user, password}));
    answerNext(reply(token, {tokenTyped}));
    press();
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    EXPECT_EQ(statuses.last(), "Done.");
    const QString payload = base64("bimcloud_basic|Office|http://127.0.0.1|" + openPort().toUtf8());
    expectHelperArguments(
        fullArguments(user, password, "AB1", payload, tokenTyped, "8", "15", "daily"));
    // A single quote inside the logged shell word is written as '\'', so "o'brien" stays one word.
    EXPECT_TRUE(allOutput().contains("--bimcloud-user 'o'\\''brien'\n"));
    const QByteArray setupLog = readAllBytes(machine.paths().setupLog);
    // The token is checked trimmed, so a logged copy is caught whether or not its spaces were
    // kept.
    for (const QString& secret : {password, tokenTyped.trimmed()}) {
        EXPECT_FALSE(allOutput().contains(secret));
        EXPECT_FALSE(setupLog.contains(secret.toUtf8()));
    }
    // Files and keychain items are the helper's work, not the flow's.
    EXPECT_FALSE(QFile::exists(machine.loginKeychain()));
    EXPECT_FALSE(QFile::exists(machine.paths().systemKeychain));
    EXPECT_FALSE(QFile::exists(machine.paths().machineConfigJson));
    EXPECT_FALSE(QFile::exists(machine.paths().userConfigDir));
}

TEST_F(SetupScheduled, CancellingOrDecliningAnyDialogRunsNothing) {
    // One unreachable local source, so that every dialog of the flow shows.
    const QString closed = closedPort();
    // The answer for each dialog of a complete flow, in order. The closed port makes the
    // reachability dialog show at index 4.
    const Answer steps[] = {
        reply(intro),
        reply(client, {"abc", "1", "0", "0"}),
        reply(form, {"", "127.0.0.1", closed}),
        reply(summary),
        reply(unreachable),
        reply(schedule),
        reply(credentials, {"svc", "pw"}),
        reply(token, {"tok"}),
    };
    const struct {
        const char* name;
        // This is the index of the dialog that gets the case's answer; every dialog before it is
        // answered from steps.
        size_t at;
        Answer answer;
    } cases[] = {
        {"intro cancelled", 0, reply(intro, {}, 1)},
        {"intro closed", 0, reply(intro, {}, std::nullopt)},
        {"client prompt cancelled", 1, reply(client, {"abc", "1", "0", "0"}, 1)},
        {"form cancelled", 2, reply(form, {"", "127.0.0.1", closed}, 1)},
        {"summary: go back", 3, reply(summary, {}, 1)},
        {"reachability: cancel setup", 4, reply(unreachable, {}, 1)},
        {"schedule cancelled", 5, reply(schedule, {}, 1)},
        {"credentials cancelled", 6, reply(credentials, {"svc", "pw"}, 1)},
        {"credentials without a password", 6, reply(credentials, {"svc", ""})},
        {"token cancelled", 7, reply(token, {"tok"}, 1)},
        {"token empty", 7, reply(token, {""})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = shownAlerts().size();
        for (size_t i = 0; i < c.at; ++i)
            answerNext(steps[i]);
        answerNext(c.answer);
        press();
        // Exactly the dialogs up to and including the one answered show, so no dialog after it
        // opens.
        EXPECT_EQ(shownAlerts().size() - before, c.at + 1);
        EXPECT_EQ(statuses.first(), "Running…");
        EXPECT_EQ(statuses.last(), "Cancelled.");
        EXPECT_FALSE(outputs.contains(missingClient));
        EXPECT_TRUE(nothingRan());
    }
}

TEST_F(SetupScheduled, TimeOnlyWithBothFilesAsksOnlyForTheScheduleAndPassesTimeOnly) {
    writeMachineConfig({tenant});
    writeMachineSettings("CLIENT_CODE='ABC'\n");
    // " 7 " is trimmed and "Daily" becomes "daily", while "05" stays as typed.
    answerNext(reply(schedule, {" 7 ", "05", "Daily"}));
    ready().scheduleFromApp(true);
    ASSERT_TRUE(waitForRunEnd()) << statuses.join('|').toStdString();
    EXPECT_EQ(statuses.last(), "Done.");
    expectHelperArguments(
        {"--hour", "7", "--minute", "05", "--interval-hours", "daily", "--time-only"});
    EXPECT_EQ(outputs.mid(0, 2), QStringList({"Logs ready.\n", "→ Schedule update\n"}));
    EXPECT_TRUE(allOutput().contains(
        "\"${HELPER}\" --hour '7' --minute '05' --interval-hours 'daily' --time-only\n"));

    // Cancelling the schedule dialog ends a second time-only run after only its header line is
    // written.
    answerNext(reply(schedule, {}, 1));
    ready().scheduleFromApp(true);
    EXPECT_EQ(statuses, QStringList({"Running…", "Cancelled."}));
    EXPECT_EQ(outputs, QStringList({"→ Schedule update\n"}));
}

TEST_F(SetupScheduled, TimeOnlyWithoutBothFilesFallsBackToTheFullSetup) {
    const struct {
        const char* name;
        bool config, settings;
    } cases[] = {
        {"settings file missing", true, false},
        {"configuration file missing", false, true},
        {"both missing", false, false},
    };
    // The logs are opened before the runs, so the outputs begin at the run's header with no "Logs
    // ready." line.
    controller().toggleLogs();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both files are removed in each case so that the previous case's files do not carry over.
        QFile::remove(machine.paths().machineConfigJson);
        QFile::remove(machine.paths().machineSettingsEnv);
        if (c.config)
            writeMachineConfig({tenant});
        if (c.settings)
            writeMachineSettings("CLIENT_CODE='ABC'\n");
        // The full setup's intro is cancelled, so only the switch to it is checked and nothing
        // runs.
        answerNext(reply(intro, {}, 1));
        ready().scheduleFromApp(true);
        EXPECT_EQ(outputs, QStringList({"→ Schedule update\n", noSchedule, "→ Schedule setup\n"}));
        EXPECT_EQ(statuses, QStringList({"Running…", "Running…", "Cancelled."}));
        EXPECT_EQ(shownMessages().last(), intro);
    }
    EXPECT_TRUE(nothingRan());
}
