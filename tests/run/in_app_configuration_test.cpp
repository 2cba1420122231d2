// Configuring this Mac inside the application: the dialogs, the two
// user-level files and the two keychain items.
#include "../config/TinyTmpfs.h"
#include "RunMachine.h"
#include "support/LoopbackPorts.h"

#include "dialogs/AlertInspection.h"
#include "schedule/ScheduleArguments.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

namespace {

// collectorService holds the server password item and ingestService the collector token item. The
// tests look both up under accounts made of the upper-cased client code and a fixed suffix.
const QString collectorService = QStringLiteral("ORBEL ZEVRA Collector");
const QString ingestService = QStringLiteral("ORBEL ZEVRA Ingest");
// A source row with only a name and this URL has no port. When every source is like this, the flow
// asks for no credentials and writes the placeholder user with SERVER_PORT '-'.
const QString tenant = QStringLiteral("https://acme.bimcloud.com");

} // namespace

// Each test queues its dialog answers first and only then calls configure(), because configure()
// starts the flow and blocks until the flow reports.
class InAppConfiguration : public RunMachineFixture {
  protected:
    void SetUp() override {
        RunMachineFixture::SetUp();
        // The user folder exists before any test runs, so the checks that it is still empty look
        // at a real, untouched folder.
        QDir().mkpath(paths().userConfigDir);
        // The password and the token typed in these tests are noted, so that expectNoSecretInLogs
        // in configure() can check the log for them after every run.
        noteSecret("pw-in-app-3");
        noteSecret("tok-in-app-3");
    }
    using Outcome = SetupWindowController::BasicsOutcome;
    // Runs the flow to its report; returns the reported outcome.
    Outcome configure() {
        // Reported collects the completion handed to promptForBasicsAndWrite, which counts the
        // calls and keeps the last outcome in value.
        Reported<Outcome> reported;
        started().promptForBasicsAndWrite(paths().userSettingsEnv, paths().userConfigJson,
                                          reported.completion());
        // If no report comes within 30 seconds, this check fails and the test goes on with
        // whatever reported.value holds.
        EXPECT_TRUE(QTest::qWaitFor([&] { return reported.done(); }, 30000));
        // Draining lets work queued behind the report finish before the files, the keychain and
        // the log are checked.
        drainMainQueue();
        // A flow that reported twice, for example a cancel followed by a failure, would pass the
        // done() wait but fail this check.
        EXPECT_EQ(reported.calls, 1);
        expectNoSecretInLogs();
        return reported.value;
    }
    // Button 0 on the introduction goes on, and 1 declines. The details are the client code
    // followed by three counts. These counts give the "BCB", "BC" and "BC SaaS" rows of the
    // sources form, in that order.
    void answerIntroAndDetails(const QStringList& details) {
        answerButton("Set up ORBEL ZEVRA Collector", 0);
        answerFields("Client org details", details);
    }
    // One self-hosted server that does not answer, and one SaaS tenant.
    void answerMixedSources() {
        // port_ is closed, so the self-hosted row fails the reachability check and the "did not
        // respond" dialog appears. Button 0 there continues the setup anyway.
        answerSourceRows({{"HQ", "http://127.0.0.1", port_}, {"Tenant", tenant}});
        answerButton("Confirm monitored sources", 0);
        answerButton("Some local BIMcloud sources did not respond", 0);
    }
    // Every dialog of a configuration with one SaaS tenant, answered.
    void answerSaasOnly() {
        // Only the fourth count is 1, so the form has a single SaaS row and no credentials dialog
        // follows the summary.
        answerIntroAndDetails({"abc", "", "", "1"});
        answerSourceRows({{"", tenant}});
        answerButton("Confirm monitored sources", 0);
        answerFields("ZEVRA collector token", {"tok-in-app-3"});
    }
    // Returns std::nullopt when the keychain holds no item for the service and account.
    std::optional<QString> stored(const QString& service, const QString& account) {
        return controller().readStoredPassword(service, account);
    }
    QString envText() const { return QString::fromUtf8(readAllBytes(paths().userSettingsEnv)); }
    QString configText() const { return QString::fromUtf8(readAllBytes(paths().userConfigJson)); }

    // The port is chosen once per fixture and written out as SERVER_PORT, which lets MixedSources
    // compare against it.
    const QString port_ = closedPort();
};

// The flow reads a count as a whole number, allowing spaces, leading zeros and one leading '+'.
// Anything else gives no rows for that type. For example, " 02 " gives rows BCB 1/2 and 2/2, while
// "-1", "1.5", "1e1", "0x1" and "+-1" give none. If no type has a row, or the client code is
// empty, the flow ends after the details without showing the form.
TEST_F(InAppConfiguration, CountsDecideTheRowsOfTheSourcesForm) {
    const struct {
        const char* name;
        QStringList details;
        QStringList rows; // row titles of the form; empty: the flow stops before it
    } cases[] = {
        {"2, blank and a word", {"abc", "2", "", "word"}, {"BCB 1/2", "BCB 2/2"}},
        {"all zero", {"abc", "0", "0", "0"}, {}},
        {"leading plus", {"abc", "", "+1", ""}, {"BC 1/1"}},
        {"negative, decimal point", {"abc", "-1", "1.5", "+1"}, {"BC SaaS 1/1"}},
        {"leading zeros and spaces", {"abc", " 02 ", "", ""}, {"BCB 1/2", "BCB 2/2"}},
        {"signs and notations that are not whole numbers", {"abc", "+-1", "1e1", "0x1"}, {}},
        {"too large for 64 bits", {"abc", "99999999999999999999", "", ""}, {}},
        {"far below 1", {"abc", "-99999999999999999999", "", ""}, {}},
        {"no client code", {"", "1", "1", "1"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t alertsBefore = shownAlerts().size();
        answerIntroAndDetails(c.details);
        QStringList titles;
        if (!c.rows.isEmpty())
            answerNext([&titles](const Alert& alert) -> std::optional<int> {
                const QList<QLabel*> labels = inspectAccessory(alert.accessory).labels;
                for (int i = 4; i < labels.size(); ++i) // after the four column headers
                    titles << labels.at(i)->text();
                return 1; // Cancel
            });
        EXPECT_EQ(configure(), Outcome::Cancelled);
        EXPECT_EQ(titles, c.rows);
        // A flow that stops at the details has shown two alerts, the introduction and the details.
        // One that reaches the form has shown three. No error alert is added for rejected counts.
        EXPECT_EQ(shownAlerts().size() - alertsBefore, c.rows.isEmpty() ? 2u : 3u);
        // Rejected counts and the cancel write nothing to the log and create no file.
        EXPECT_TRUE(outputs.isEmpty());
        EXPECT_TRUE(QDir(paths().userConfigDir).isEmpty());
    }
}

TEST_F(InAppConfiguration, LargestCountIsCappedToAFormThatEnds) {
    // 9223372036854775807 is the largest signed 64-bit value. It still parses, unlike the 20-digit
    // case above, and is capped rather than refused.
    answerIntroAndDetails({"abc", "9223372036854775807", "", ""});
    int rows = 0;
    answerNext([&rows](const Alert& alert) -> std::optional<int> {
        // Each row of the form has three fields (name, URL and port), so the number of fields
        // divided by 3 gives the number of rows.
        rows = int(inspectAccessory(alert.accessory).fields.size() / 3);
        return 1;
    });
    EXPECT_EQ(configure(), Outcome::Cancelled);
    EXPECT_EQ(rows, maxSourceRowsPerType);
}

// The client code is typed in lower case. Every file value and keychain account must carry it
// upper-cased, and the lower-case form must appear nowhere.
TEST_F(InAppConfiguration, MixedSourcesWriteUpperCaseClientEverywhereAndStoreBothSecrets) {
    answerIntroAndDetails({"xyz", "", "1", "1"});
    answerMixedSources();
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "BIMcloud ZEVRA credentials");
        const AccessoryContents contents = inspectAccessory(alert.accessory);
        EXPECT_EQ(contents.fields.size(), 2);
        if (contents.fields.size() != 2)
            return std::nullopt;
        EXPECT_EQ(contents.fields.at(0)->placeholderText(), "BIMcloud ZEVRA username");
        EXPECT_EQ(contents.fields.at(1)->placeholderText(), "BIMcloud ZEVRA password");
        // Only the password field is secure. The username field is a plain line edit.
        EXPECT_TRUE(isSecureField(contents.fields.at(1)));
        contents.fields.at(0)->setText("svc");
        contents.fields.at(1)->setText("pw-in-app-3");
        return 0;
    });
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "ZEVRA collector token");
        EXPECT_EQ(alert.informative,
                  "Paste the ORBEL-issued collector token. It is stored in Keychain and used to "
                  "submit audit data to ORBEL over HTTPS.");
        const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
        EXPECT_EQ(fields.size(), 1);
        if (fields.isEmpty())
            return std::nullopt;
        EXPECT_TRUE(isSecureField(fields.first()));
        fields.first()->setText("tok-in-app-3");
        return 0;
    });
    EXPECT_EQ(configure(), Outcome::Written);

    const QString env = envText();
    EXPECT_TRUE(env.contains("CLIENT_CODE='XYZ'"));
    // Both account names are derived as CODE@suffix, for example XYZ@orbel-zevra-ingest.
    EXPECT_TRUE(env.contains("BIMCLOUD_KEYCHAIN_ACCOUNT='XYZ@orbel-zevra-bimcloud-sources'"));
    EXPECT_TRUE(env.contains("COLLECTOR_KEYCHAIN_ACCOUNT='XYZ@orbel-zevra-ingest'"));
    EXPECT_TRUE(env.contains("BIMCLOUD_USER='svc'"));
    // The URL and port in the settings file come from the self-hosted row, not from the SaaS
    // tenant row.
    EXPECT_TRUE(env.contains("SERVER_BASE_URL='http://127.0.0.1'"));
    EXPECT_TRUE(env.contains("SERVER_PORT='" + port_ + "'"));
    EXPECT_FALSE(env.contains("xyz"));
    const QString config = configText();
    EXPECT_EQ(config.count("\"client_code\": \"XYZ\""), 2);
    EXPECT_EQ(config.count("\"client_name\": \"XYZ\""), 2);
    EXPECT_EQ(config.count("\"username\": \"svc\""), 2);
    EXPECT_FALSE(config.contains("xyz"));

    EXPECT_TRUE(stored(collectorService, "XYZ@orbel-zevra-bimcloud-sources") ==
                QString("pw-in-app-3"));
    EXPECT_TRUE(stored(ingestService, "XYZ@orbel-zevra-ingest") == QString("tok-in-app-3"));
    // No item exists under the lower-case account, so the client code was upper-cased before the
    // store.
    EXPECT_EQ(stored(ingestService, "xyz@orbel-zevra-ingest"), std::nullopt);
    // Only the reachability check wrote to the log.
    for (const QString& line : outputs)
        EXPECT_FALSE(line.startsWith("ERROR: ")) << line.toStdString();
}

// With only a SaaS tenant, no credentials dialog appears. The fixed placeholder user and the
// password "-" are used instead, and the log stays empty because no reachability check runs.
TEST_F(InAppConfiguration, SaasOnlyAsksNoCredentialsAndStoresThePlaceholderPassword) {
    answerIntroAndDetails({"abc", "", "", "1"});
    answerSourceRows({{"", tenant}});
    answerButton("Confirm monitored sources", 0);
    answerFields("ZEVRA collector token", {"tok-in-app-3"});
    EXPECT_EQ(configure(), Outcome::Written);

    EXPECT_TRUE(envText().contains("BIMCLOUD_USER='graphisoft-id'"));
    EXPECT_TRUE(envText().contains("SERVER_PORT='-'"));
    EXPECT_TRUE(configText().contains("\"username\": \"graphisoft-id\""));
    // The placeholder password is still stored under the sources account, so a later run finds an
    // item there.
    EXPECT_EQ(stored(collectorService, "ABC@orbel-zevra-bimcloud-sources"), QString("-"));
    EXPECT_TRUE(stored(ingestService, "ABC@orbel-zevra-ingest") == QString("tok-in-app-3"));
    EXPECT_TRUE(outputs.isEmpty());
}

TEST_F(InAppConfiguration, EveryRefusalStopsWithoutWritingAnything) {
    // The order of the enumerators must match the order in which the dialogs appear, because each
    // case answers every dialog before its step positively through the ">" comparisons.
    // PasswordWithTab and LongToken come last, so both secrets are entered before either one is
    // refused.
    enum Step {
        Intro,
        Details,
        Form,
        Summary,
        Reachability,
        Credentials,
        EmptyPassword,
        Token,
        EmptyToken,
        PasswordWithTab, // the keychain tools cannot take these two
        LongToken
    };
    const struct {
        const char* name;
        Step step;
    } cases[] = {
        {"introduction declined", Intro},
        {"details cancelled", Details},
        {"sources form cancelled", Form},
        {"summary: go back", Summary},
        {"reachability: cancel setup", Reachability},
        {"credentials cancelled", Credentials},
        {"password left empty", EmptyPassword},
        {"token cancelled", Token},
        {"token left empty", EmptyToken},
        {"password with a tab", PasswordWithTab},
        {"token of 1025 bytes", LongToken},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Button 1 declines the introduction, and button 1 on each later dialog is its cancel or
        // go-back choice.
        answerButton("Set up ORBEL ZEVRA Collector", c.step == Intro ? 1 : 0);
        if (c.step > Intro)
            answerFields("Client org details", {"abc", "", "1", "1"}, c.step == Details ? 1 : 0);
        if (c.step > Details)
            answerSourceRows({{"HQ", "http://127.0.0.1", port_}, {"Tenant", tenant}},
                             c.step == Form ? 1 : 0);
        if (c.step > Form)
            answerButton("Confirm monitored sources", c.step == Summary ? 1 : 0);
        if (c.step > Summary)
            answerButton("Some local BIMcloud sources did not respond",
                         c.step == Reachability ? 1 : 0);
        if (c.step > Reachability)
            answerFields("BIMcloud ZEVRA credentials",
                         {"svc", c.step == EmptyPassword     ? ""
                                 : c.step == PasswordWithTab ? "pw-in-app-3\t"
                                                             : "pw-in-app-3"},
                         c.step == Credentials ? 1 : 0);
        // The credentials and EmptyPassword cases stop before this dialog. An empty password ends
        // the flow without asking for the token.
        if (c.step > EmptyPassword)
            answerFields("ZEVRA collector token",
                         {c.step == EmptyToken  ? ""
                          : c.step == LongToken ? "tok-in-app-3" + QString(1013, 'x')
                                                : "tok-in-app-3"},
                         c.step == Token ? 1 : 0);
        // The refusal is shown only after the token dialog has been answered, so the secrets are
        // checked together after both are entered.
        if (c.step == PasswordWithTab)
            answerButton("BIMcloud password not accepted", 0);
        if (c.step == LongToken)
            answerButton("Collector token not accepted", 0);
        // A refused secret fails, as in the setup flows; any other refusal cancels.
        const bool refusedSecret = c.step == PasswordWithTab || c.step == LongToken;
        EXPECT_EQ(configure(), refusedSecret ? Outcome::Failed : Outcome::Cancelled);
        // No refusal leaves a file or a keychain item behind, and none of them logs an ERROR line.
        EXPECT_TRUE(QDir(paths().userConfigDir).isEmpty());
        EXPECT_FALSE(stored(collectorService, "ABC@orbel-zevra-bimcloud-sources").has_value());
        EXPECT_FALSE(stored(ingestService, "ABC@orbel-zevra-ingest").has_value());
        for (const QString& line : outputs)
            EXPECT_FALSE(line.startsWith("ERROR: ")) << line.toStdString();
    }
}

// The two files are written both or neither: a new saved settings file never
// stands beside an old configuration file.
TEST_F(InAppConfiguration, ConfigurationFileThatCannotBeWrittenLeavesBothFilesAsTheyWere) {
    // The old settings file stands in for an earlier configuration, and the folder at the
    // configuration path makes that second write fail.
    machine.write(paths().userSettingsEnv, "CLIENT_CODE='OLD'");
    QDir().mkpath(paths().userConfigJson); // a folder stands where the file belongs
    answerSaasOnly();
    EXPECT_EQ(configure(), Outcome::Failed);

    EXPECT_EQ(envText(), "CLIENT_CODE='OLD'");
    // The log holds exactly one line, naming the path and the system's error text.
    EXPECT_EQ(outputs, QStringList{"ERROR: Could not write \"" + paths().userConfigJson +
                                   "\": Is a directory\n"});
    // The failed write also leaves the collector token unstored.
    EXPECT_EQ(stored(ingestService, "ABC@orbel-zevra-ingest"), std::nullopt);
}

TEST_F(InAppConfiguration, FullDiskLeavesTheOldFilesAndReportsTheSystemsError) {
    // The small file system is mounted over the user folder, so its space runs out. If it cannot
    // be mounted, the test is skipped with the reason.
    TinyTmpfs disk(paths().userConfigDir);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNotMounted().toStdString();
    machine.write(paths().userSettingsEnv, "CLIENT_CODE='OLD'");
    machine.write(paths().userConfigJson, "{\"old\": true}");
    disk.fill(/*spareBlocks=*/1); // room for the first file, not for the second
    answerSaasOnly();
    EXPECT_EQ(configure(), Outcome::Failed);

    // Although the first file had room, both files keep their old contents, so a write that fits
    // is not kept when the other one fails.
    EXPECT_EQ(envText(), "CLIENT_CODE='OLD'");
    EXPECT_EQ(configText(), "{\"old\": true}");
    EXPECT_EQ(outputs, QStringList{"ERROR: Could not write \"" + paths().userConfigJson +
                                   "\": No space left on device\n"});
    EXPECT_EQ(stored(ingestService, "ABC@orbel-zevra-ingest"), std::nullopt);
}

TEST_F(InAppConfiguration, SettingsFileThatCannotBeWrittenStopsBeforeTheConfiguration) {
    // A folder at the settings path makes the first write fail, and the flow stops before it
    // creates the configuration file.
    QDir().mkpath(paths().userSettingsEnv);
    answerSaasOnly();
    EXPECT_EQ(configure(), Outcome::Failed);

    EXPECT_FALSE(QFile::exists(paths().userConfigJson));
    ASSERT_EQ(outputs.size(), 1);
    EXPECT_TRUE(outputs.first().startsWith("ERROR: "));
}

TEST_F(InAppConfiguration, KeychainThatRefusesTheStoreStillReportsSuccess) {
    const QString args = machine.path() + "/security-args";
    const QString input = machine.path() + "/security-stdin";
    // The replacement tool records its arguments and its input, prints "refused" and exits with
    // 45, so every store fails.
    machine.replaceSecurityTool(("#!/bin/bash\nprintf '%s\\n' \"$@\" >> '" + args + "'\ncat >> '" +
                                 input + "'\necho 'refused' >&2\nexit 45\n")
                                    .toUtf8());
    answerIntroAndDetails({"abc", "1", "", ""});
    answerSourceRows({{"", "http://127.0.0.1", port_}});
    answerButton("Confirm monitored sources", 0);
    answerButton("Some local BIMcloud sources did not respond", 0);
    answerFields("BIMcloud ZEVRA credentials", {"svc", "pw-in-app-3"});
    answerFields("ZEVRA collector token", {"tok-in-app-3"});
    // The flow still reports Written when the keychain refuses both stores.
    EXPECT_EQ(configure(), Outcome::Written);

    // Both stores ran, for the right items, with the secrets off the argument lists:
    // each is one command on the tool's input.
    EXPECT_EQ(readAllBytes(args), "-i\n-i\n");
    EXPECT_EQ(readAllBytes(input),
              "add-generic-password -U -a \"ABC@orbel-zevra-bimcloud-sources\" "
              "-s \"ORBEL ZEVRA Collector\" -w \"pw-in-app-3\"\n"
              "add-generic-password -U -a \"ABC@orbel-zevra-ingest\" "
              "-s \"ORBEL ZEVRA Ingest\" -w \"tok-in-app-3\"\n");
    // The tool's error text does not reach the controller's log.
    EXPECT_FALSE(controller().outputText().contains("refused"));
}
