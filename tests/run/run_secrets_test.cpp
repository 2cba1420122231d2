// Reading the saved settings of a run and gathering its two secrets from the
// keychain or from the user before the collector starts.
#include "../config/BadFiles.h"
#include "RunMachine.h"

#include "dialogs/AlertInspection.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLineEdit>
#include <QTest>

namespace {

const QString collectorService = QStringLiteral("ORBEL ZEVRA Collector");
const QString ingestService = QStringLiteral("ORBEL ZEVRA Ingest");
// incompleteLine is logged for a missing or blank key, a syntax error, a missing settings file and
// a bad file at the settings path.
const QString incompleteLine =
    QStringLiteral("ERROR: Saved settings are incomplete. Re-run Setup scheduled (FULL) once.\n");
// retiredLine is logged after the password step when the configuration uses the retired route, and
// also for a bad configuration file.
const QString retiredLine = QStringLiteral(
    "ERROR: This config uses the retired direct-database route. HTTPS ingest is now the only "
    "supported path. Run 'Update schedule' once to migrate this Mac to the collector token.\n");

} // namespace

class RunSecrets : public RunMachineFixture {
  protected:
    // The two stored values and the two typed values are all noted, so any of them in a log fails
    // expectNoSecretInLogs.
    void SetUp() override {
        RunMachineFixture::SetUp();
        installCollector();
        noteSecret("pw-stored-1");
        noteSecret("tok-stored-1");
        noteSecret("pw-typed-2");
        noteSecret("tok-typed-2");
    }
    // run() writes the machine-wide pair, runs with those paths, waits for the end and checks the
    // log for secrets.
    void run(const QByteArray& env, const QByteArray& config) {
        writeMachinePair(env, config);
        started().ensureSecretsAndRun(paths().collectorBin, paths().machineSettingsEnv,
                                      paths().machineConfigJson);
        waitForRunEnd();
        expectNoSecretInLogs();
    }
    // Answers a keychain prompt: a masked field, typed value, pressed button.
    void answerSecretPrompt(const QString& message, const QString& value, int button = 0) {
        answerNext([message, value, button](const Alert& alert) -> std::optional<int> {
            EXPECT_EQ(alert.message, message);
            const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
            EXPECT_EQ(fields.size(), 1);
            if (fields.isEmpty())
                return std::nullopt;
            EXPECT_TRUE(isSecureField(fields.first()));
            fields.first()->setText(value);
            return button;
        });
    }
    void storeBothSecrets() {
        storeItem(collectorService, "ABC@orbel-zevra-bimcloud-sources", "pw-stored-1");
        storeItem(ingestService, "ABC@orbel-zevra-ingest", "tok-stored-1");
    }
    QStringList shownMessages() const {
        QStringList messages;
        for (const Alert& alert : shownAlerts())
            messages << alert.message;
        return messages;
    }
};

// The password is read before the token, and only then is the command line logged.
// ensureSecretsAndRun logs no "Preparing…" status.
TEST_F(RunSecrets, StoredSecretsReachTheCollectorInOrder) {
    storeBothSecrets();
    run(localSettings(), localConfig());
    EXPECT_EQ(statuses, (QStringList{"Running…", "Done."}));
    EXPECT_EQ(maskedOutputs().mid(0, 3),
              (QStringList{"Using stored password (ORBEL ZEVRA Collector).\n",
                           "Using stored password (ORBEL ZEVRA Ingest).\n",
                           "→ " + paths().collectorBin + " " + paths().machineConfigJson + "\n"}));
    expectCollectorSecret("KELDRATH_CLIENT_BIMCLOUD_PASSWORD", "pw-stored-1");
    expectCollectorSecret("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-stored-1");
}

TEST_F(RunSecrets, SettingsPathWithQuotesAndSpacesIsReadIntact) {
    storeBothSecrets();
    // The quotes, the space and $HOME are part of the file name, so any shell expansion or broken
    // quoting of the path would miss the file.
    const QString env = machine.write("it's a \"folder\" $HOME/full-last.env", localSettings());
    const QString config = machine.write("it's a \"folder\" $HOME/full-config.json", localConfig());
    started().ensureSecretsAndRun(paths().collectorBin, env, config);
    waitForRunEnd();
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_EQ(collectorArguments(), QStringList{config});
    expectCollectorSecret("KELDRATH_CLIENT_BIMCLOUD_PASSWORD", "pw-stored-1");
}

// Every one of these cases fails before a keychain read or a prompt, although both items are
// stored.
TEST_F(RunSecrets, IncompleteOrUnreadableSettingsFailBeforeAnySecret) {
    storeBothSecrets();
    const QByteArray complete = localSettings();
    // without() drops each line that starts with KEY=, so the remaining settings stay valid.
    auto without = [&complete](const QByteArray& key) {
        QByteArrayList lines = complete.split('\n');
        lines.removeIf([&key](const QByteArray& line) { return line.startsWith(key + "="); });
        return lines.join('\n');
    };
    const struct {
        const char* name;
        QByteArray env;
        QString line;
    } cases[] = {
        {"no SERVER_PORT", without("SERVER_PORT"), incompleteLine},
        {"no SERVER_BASE_URL", without("SERVER_BASE_URL"), incompleteLine},
        {"no BIMCLOUD_USER", without("BIMCLOUD_USER"), incompleteLine},
        {"no CLIENT_CODE", without("CLIENT_CODE"), incompleteLine},
        {"blank user", complete + "\nBIMCLOUD_USER='   '", incompleteLine},
        {"syntax error", "SERVER_PORT='28000\n", incompleteLine},
        {"settings that end the shell", "exit 0\n" + complete,
         "ERROR: Could not read saved settings.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.env, localConfig());
        EXPECT_EQ(statuses, QStringList{"Failed."});
        EXPECT_EQ(maskedOutputs(), QStringList{c.line});
        EXPECT_FALSE(collectorRan());
    }
    EXPECT_TRUE(shownAlerts().empty());
}

TEST_F(RunSecrets, MissingSettingsFileAndMissingShellAreReported) {
    writeMachinePair(localSettings(), localConfig());
    // A missing settings file reads as incomplete rather than as unreadable.
    started().ensureSecretsAndRun(paths().collectorBin, machine.root() + "/no-such.env",
                                  paths().machineConfigJson);
    waitForRunEnd();
    EXPECT_EQ(maskedOutputs(), QStringList{incompleteLine});

    // The tools are changed before the second controller is built from setup(), so only that
    // controller has no shell.
    setup().tools.bash = machine.root() + "/no-bash";
    // A controller that cannot start its shell reads nothing.
    SetupWindowController other(setup());
    QStringList otherOutputs;
    QObject::connect(&other, &SetupWindowController::outputAppended,
                     [&otherOutputs](const QString& s) { otherOutputs << s; });
    other.ensureSecretsAndRun(paths().collectorBin, paths().machineSettingsEnv,
                              paths().machineConfigJson);
    ASSERT_TRUE(QTest::qWaitFor([&] { return other.statusText() == "Failed."; }, 10000));
    drainMainQueue();
    EXPECT_EQ(otherOutputs.last(), "ERROR: Could not read saved settings.\n");
    EXPECT_FALSE(collectorRan());
}

TEST_F(RunSecrets, FallbackAccountsAndTrimmedValues) {
    // No keychain accounts saved: the password account is user@URL:port with the
    // URL as stored, the token account CODE@orbel-zevra-ingest. DB_USER and
    // INGEST_ENDPOINT play no part.
    storeItem(collectorService, "svc@http://bimsrv:28000", "pw-stored-1");
    storeItem(ingestService, "ABC@orbel-zevra-ingest", "tok-stored-1");
    storeItem(collectorService, "ABC@orbel-zevra-bimcloud-sources", "pw-typed-2");
    run("SERVER_BASE_URL='  http://bimsrv '\nSERVER_PORT=' 28000'\nBIMCLOUD_USER='svc  '\n"
        "CLIENT_CODE=' ABC '\nDB_USER='dbadmin'\nINGEST_ENDPOINT='http://elsewhere.invalid/'\n",
        localConfig());
    EXPECT_EQ(statuses.last(), "Done.");
    EXPECT_TRUE(shownAlerts().empty());
    expectCollectorSecret("KELDRATH_CLIENT_BIMCLOUD_PASSWORD", "pw-stored-1");
    expectCollectorSecret("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-stored-1");
}

TEST_F(RunSecrets, SavedAccountsWinOverTheFallbacks) {
    storeItem(collectorService, "svc@http://bimsrv:28000", "pw-typed-2");
    storeItem(ingestService, "ABC@orbel-zevra-ingest", "tok-typed-2");
    storeItem(collectorService, "saved-pw-account", "pw-stored-1");
    storeItem(ingestService, "saved-token-account", "tok-stored-1");
    // The saved account names are trimmed too, so " saved-pw-account " finds its item. The items
    // under the fallback accounts hold the other values, so using them would fail the checks
    // below.
    run("SERVER_BASE_URL='http://bimsrv'\nSERVER_PORT='28000'\nBIMCLOUD_USER='svc'\n"
        "CLIENT_CODE='ABC'\nBIMCLOUD_KEYCHAIN_ACCOUNT=' saved-pw-account '\n"
        "COLLECTOR_KEYCHAIN_ACCOUNT='saved-token-account'\n",
        localConfig());
    expectCollectorSecret("KELDRATH_CLIENT_BIMCLOUD_PASSWORD", "pw-stored-1");
    expectCollectorSecret("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-stored-1");
}

TEST_F(RunSecrets, SaasOnlyNeverAsksForThePasswordAndPassesAPlaceholder) {
    storeItem(ingestService, "ABC@orbel-zevra-ingest", "tok-stored-1");
    run(saasSettings(), saasConfig());
    EXPECT_TRUE(shownAlerts().empty());
    EXPECT_EQ(maskedOutputs().mid(0, 2),
              (QStringList{"SaaS-only config: no local BIMcloud ZEVRA password required.\n",
                           "Using stored password (ORBEL ZEVRA Ingest).\n"}));
    // The collector still receives the password variable, holding "-".
    expectCollectorSecret("KELDRATH_CLIENT_BIMCLOUD_PASSWORD", "-");
    expectCollectorSecret("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-stored-1");
    EXPECT_EQ(statuses.last(), "Done.");
}

TEST_F(RunSecrets, PromptedSecretsAreAskedPasswordFirstStoredAndUsedAsTyped) {
    // The typed password keeps its leading space, so prompted values are not trimmed.
    answerSecretPrompt("BIMcloud password", " pw-typed-2");
    answerSecretPrompt("ZEVRA collector token", "tok-typed-2");
    run(localSettings(), localConfig());
    EXPECT_EQ(shownMessages(), (QStringList{"BIMcloud password", "ZEVRA collector token"}));
    expectCollectorSecret("KELDRATH_CLIENT_BIMCLOUD_PASSWORD", " pw-typed-2");
    expectCollectorSecret("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-typed-2");
    // A prompted token is stored under the fallback account for later runs.
    EXPECT_TRUE(controller().readStoredPassword(ingestService, "ABC@orbel-zevra-ingest") ==
                QString("tok-typed-2"));
}

TEST_F(RunSecrets, AUserWhoCannotReadTheSystemKeychainIsToldWhyTheSecretsAreAsked) {
    const QString why = QStringLiteral("The System keychain needs an administrator; asking for "
                                       "the secrets of this run instead.\n");
    const struct {
        const char* name;
        bool administrator;
        bool machineWide;
        bool passwordStored; // in the login keychain
        bool tokenStored;
        bool explained;
    } cases[] = {
        {"not an administrator, machine-wide, nothing stored", false, true, false, false, true},
        {"not an administrator, machine-wide, the token asked", false, true, true, false, true},
        {"an administrator", true, true, false, false, false},
        {"the user's own configuration", false, false, false, false, false},
        {"nothing to ask", false, true, true, true, false},
    };
    // The explanation is logged only when a non-administrator runs the machine-wide pair and at
    // least one secret must be asked.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        setup().tools.administratorCheck = StandInMachine::administratorCheck(c.administrator);
        // The controller is rebuilt so that it picks up the new administrator check.
        forgetController();
        // The login keychain is removed so that items from earlier cases cannot answer this case's
        // lookups.
        QFile::remove(machine.loginKeychain());
        if (c.passwordStored)
            storeItem(collectorService, "ABC@orbel-zevra-bimcloud-sources", "pw-stored-1");
        if (c.tokenStored)
            storeItem(ingestService, "ABC@orbel-zevra-ingest", "tok-stored-1");
        // The line, when there is one, is in the log before the first prompt.
        const auto logged = [this, why] { return outputs.count(why); };
        if (!c.passwordStored)
            answerNext([&](const Alert& alert) -> std::optional<int> {
                EXPECT_EQ(alert.message, "BIMcloud password");
                // Checked inside each prompt, so the line must be logged before the first prompt
                // and not again before the second.
                EXPECT_EQ(logged(), c.explained ? 1 : 0);
                inspectAccessory(alert.accessory).fields.first()->setText("pw-typed-2");
                return 0;
            });
        if (!c.tokenStored)
            answerNext([&](const Alert& alert) -> std::optional<int> {
                EXPECT_EQ(alert.message, "ZEVRA collector token");
                EXPECT_EQ(logged(), c.explained ? 1 : 0);
                inspectAccessory(alert.accessory).fields.first()->setText("tok-typed-2");
                return 0;
            });
        if (c.machineWide) {
            run(localSettings(), localConfig());
        } else {
            writeUserPair(localSettings(), localConfig());
            started().ensureSecretsAndRun(paths().collectorBin, paths().userSettingsEnv,
                                          paths().userConfigJson);
            waitForRunEnd();
        }
        EXPECT_EQ(statuses.last(), "Done.");
        // Once per run, however many secrets are asked.
        EXPECT_EQ(logged(), c.explained ? 1 : 0);
    }
}

TEST_F(RunSecrets, RetiredRouteFailsAfterThePasswordWithoutAskingForTheToken) {
    const struct {
        const char* name;
        bool stored;
        QString passwordLine; // logged before the failure
    } cases[] = {
        {"password stored", true, "Using stored password (ORBEL ZEVRA Collector).\n"},
        {"password asked", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(machine.loginKeychain());
        if (c.stored)
            storeBothSecrets();
        else
            answerSecretPrompt("BIMcloud password", "pw-typed-2");
        const size_t alertsBefore = shownAlerts().size();
        // The password step runs first, stored or asked. The retired route then fails the run
        // before the token is read or asked.
        run(localSettings(), retiredRouteConfig());
        EXPECT_EQ(statuses, QStringList{"Failed."});
        QStringList expected{retiredLine};
        if (!c.passwordLine.isEmpty())
            expected.prepend(c.passwordLine);
        EXPECT_EQ(maskedOutputs(), expected);
        // A stored password shows no prompt, while an asked one shows exactly one.
        EXPECT_EQ(shownAlerts().size() - alertsBefore, c.stored ? 0u : 1u);
        EXPECT_FALSE(collectorRan());
    }
}

TEST_F(RunSecrets, CancelledOrEmptyPromptStopsWithCancelled) {
    const struct {
        const char* name;
        bool passwordStored;
        QString answered; // the prompt that is refused
        QString typed;
        int button;
    } cases[] = {
        {"password cancelled", false, "BIMcloud password", "typed", 1},
        {"password left empty", false, "BIMcloud password", "", 0},
        {"token cancelled", true, "ZEVRA collector token", "typed", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(machine.loginKeychain());
        if (c.passwordStored)
            storeItem(collectorService, "ABC@orbel-zevra-bimcloud-sources", "pw-stored-1");
        answerSecretPrompt(c.answered, c.typed, c.button);
        const size_t alertsBefore = shownAlerts().size();
        run(localSettings(), localConfig());
        EXPECT_EQ(statuses, QStringList{"Cancelled."});
        // Only the refused prompt was shown: a refused password never leads to the token prompt.
        EXPECT_EQ(shownAlerts().size() - alertsBefore, 1u);
        EXPECT_FALSE(collectorRan());
        // A refusal ends the run as Cancelled without logging any ERROR line.
        EXPECT_FALSE(maskedOutputs().join(QString()).contains("ERROR"));
    }
}

TEST_F(RunSecrets, ALineBreakInASavedValueCannotShiftTheOthers) {
    storeItem(collectorService, "svc@http://bimsrv:28000", "pw-stored-1");
    storeItem(ingestService, "saved-token-account", "tok-stored-1");
    const struct {
        const char* name;
        QByteArray env;
    } cases[] = {
        {"line feed ending the URL",
         "SERVER_BASE_URL='http://bimsrv\n'\nSERVER_PORT='28000'\nBIMCLOUD_USER='svc'\n"
         "CLIENT_CODE='ABC'\nCOLLECTOR_KEYCHAIN_ACCOUNT='saved-token-account'\n"},
        {"carriage return and line feed inside an unused value",
         "SERVER_BASE_URL='http://bimsrv'\nSERVER_PORT='28000'\nBIMCLOUD_USER='svc'\n"
         "CLIENT_CODE='ABC'\nDB_USER='db\r\nuser\u2028x'\n"
         "COLLECTOR_KEYCHAIN_ACCOUNT='saved-token-account'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run(c.env, localConfig());
        EXPECT_EQ(statuses.last(), "Done.");
        EXPECT_TRUE(shownAlerts().empty()) << "a shifted account was looked up and missed";
        expectCollectorSecret("KELDRATH_CLIENT_BIMCLOUD_PASSWORD", "pw-stored-1");
        expectCollectorSecret("ORBEL_ZEVRA_COLLECTOR_TOKEN", "tok-stored-1");
    }
}

// A FIFO, a device, a folder or a huge file at any saved path, machine-wide or
// the user's, reads as nothing usable, at once: the settings as incomplete,
// the configuration as one without local sources or ingest route.
TEST_F(RunSecrets, BadSavedFilesFailAtOnce) {
    // Both items are stored, so only the bad file can make a run fail.
    storeBothSecrets();
    const struct {
        const char* name;
        QString env, config;
    } pairs[] = {
        {"machine-wide", paths().machineSettingsEnv, paths().machineConfigJson},
        {"user", paths().userSettingsEnv, paths().userConfigJson},
    };
    for (const auto& pair : pairs) {
        for (const BadFile& bad : badFiles) {
            for (const bool atSettings : {true, false}) {
                SCOPED_TRACE(std::string(pair.name) + ", " + bad.name +
                             (atSettings ? " at the settings" : " at the config"));
                const QString path = atSettings ? pair.env : pair.config;
                // The whole folder of the file under test is removed, the good pair is rewritten,
                // and then the one path is replaced by the bad file.
                QDir(QFileInfo(path).path()).removeRecursively();
                machine.write(pair.env, localSettings());
                machine.write(pair.config, localConfig());
                QFile::remove(path);
                placeBadFile(bad.kind, path, atSettings ? localSettings() : localConfig());
                QElapsedTimer timer;
                timer.start();
                started().ensureSecretsAndRun(paths().collectorBin, pair.env, pair.config);
                waitForRunEnd();
                // A bad file must be judged within 5 seconds, so a FIFO or a huge file cannot
                // stall the run.
                EXPECT_LT(timer.elapsed(), 5000);
                EXPECT_EQ(statuses, QStringList{"Failed."});
                // A bad configuration reads as having no local sources, so no password is needed,
                // and as having no ingest route, so it fails as retired.
                const QStringList expected =
                    atSettings ? QStringList{incompleteLine}
                               : QStringList{"SaaS-only config: no local BIMcloud ZEVRA password "
                                             "required.\n",
                                             retiredLine};
                EXPECT_EQ(maskedOutputs(), expected);
                EXPECT_FALSE(collectorRan());
            }
        }
    }
}
