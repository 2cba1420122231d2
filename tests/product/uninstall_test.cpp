#include "ProductMachine.h"
#include "platform/ShellQuote.h"
#include "sources/SourceListText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

namespace {

const QString kBimcloudService = QStringLiteral("ORBEL ZEVRA Collector");
const QString kIngestService = QStringLiteral("ORBEL ZEVRA Ingest");
const QString kSaasService = QStringLiteral("ORBEL ZEVRA SaaS Sign-in");
const QString kBimcloudAccount = QStringLiteral("ACME@orbel-zevra-bimcloud-sources");
const QString kCollectorAccount = QStringLiteral("ACME@orbel-zevra-ingest");
// Whether the helper is setup's to remove, or the package's file that stays.
constexpr bool kRemovesHelper = ORBEL_UNINSTALL_REMOVES_HELPER;

HelperOptions saasSetup(const QString& clientCode = QStringLiteral("ACME")) {
    HelperOptions options;
    options.clientCode = clientCode;
    options.sourcesBase64 =
        sourceListBase64({{QStringLiteral("bimcloud_saas"), QStringLiteral("-"),
                           QStringLiteral("https://acme.bimcloud.com"), QStringLiteral("-")}});
    return options;
}

// An item of another product in the System keychain.
void addForeignItem(const ProductMachine& machine) {
    ASSERT_EQ(machine
                  .security({QStringLiteral("add-generic-password"), QStringLiteral("-U"),
                             QStringLiteral("-a"), QStringLiteral("someone"), QStringLiteral("-s"),
                             QStringLiteral("Another Product"), QStringLiteral("-w"),
                             QStringLiteral("kept"), machine.paths.systemKeychain})
                  .exitCode,
              0);
}

// A machine with the full setup installed, the helper in place, a log of the
// scheduled runs and an unrelated item in the System keychain.
void installEverything(ProductMachine& machine) {
    const ToolRun run = machine.applySchedule(saasSetup().arguments());
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    machine.machine.write(machine.paths.scheduleHelper, "#!/bin/bash\n", true);
    machine.machine.write(
        machine.underRoot(QStringLiteral("/var/log/orbel-zevra-collector-full.log")), "a run\n");
    machine.machine.write(
        machine.underRoot(QStringLiteral("/Library/Logs/ORBEL ZEVRA Collector/scheduled.log")),
        "a run\n");
    addForeignItem(machine);
    ASSERT_TRUE(machine.systemSecret(kCollectorAccount, kIngestService).has_value());
}

// Nothing of the product is left: only the folders the test root had to get,
// the System keychain file (with its folder, wherever this OS keeps it), the
// unrelated item in it and, where the package owns it, the schedule helper.
void expectOnlyForeignThingsLeft(const ProductMachine& machine) {
    const QDir root(machine.root());
    const QString keychain = root.relativeFilePath(machine.paths.systemKeychain);
    QStringList kept = {QFileInfo(keychain).path(), keychain, keychain + QStringLiteral(".lock")};
    if (!kRemovesHelper)
        kept.append(root.relativeFilePath(machine.paths.scheduleHelper));
    for (const QString& entry : machine.entries()) {
        if (kept.contains(entry))
            continue;
        EXPECT_FALSE(entry.contains(QLatin1String("ORBEL ZEVRA"))) << entry.toStdString();
        EXPECT_FALSE(entry.contains(QLatin1String("orbel-zevra"))) << entry.toStdString();
        EXPECT_FALSE(entry.contains(QLatin1String("orbelzevra"))) << entry.toStdString();
    }
    for (const QString& service : {kBimcloudService, kIngestService, kSaasService}) {
        // Any account: the tool deletes by service alone.
        const ToolRun any =
            machine.security({QStringLiteral("find-generic-password"), QStringLiteral("-s"),
                              service, QStringLiteral("-w"), machine.paths.systemKeychain});
        EXPECT_EQ(any.exitCode, 44) << service.toStdString();
    }
    EXPECT_EQ(machine.systemSecret(QStringLiteral("someone"), QStringLiteral("Another Product")),
              QByteArrayLiteral("kept"));
}

class Uninstall : public ::testing::TestWithParam<const char*> {
  protected:
    QString compat() const { return QString::fromLatin1(GetParam()); }
};

INSTANTIATE_TEST_SUITE_P(BashCompat, Uninstall, ::testing::ValuesIn(kBashCompatLevels),
                         [](const auto& info) {
                             return std::string(*info.param ? info.param : "native");
                         });

TEST_P(Uninstall, RemovesEverythingAndSucceedsASecondTime) {
    for (const char* scheduler : {"systemd", "cron", "launchd"}) {
        SCOPED_TRACE(scheduler);
        ProductMachine machine(QString::fromLatin1(scheduler), compat());
        installEverything(machine);

        ToolRun run = machine.uninstall();
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.out.contains("Removed the System keychain item: ORBEL ZEVRA Ingest "
                                     "(ACME@orbel-zevra-ingest)"))
            << run.out.constData();
        EXPECT_EQ(run.out.contains("Removed the schedule helper"), kRemovesHelper)
            << run.out.constData();
        EXPECT_NE(QFileInfo::exists(machine.paths.scheduleHelper), kRemovesHelper);
        EXPECT_TRUE(run.out.contains("The scheduled ORBEL ZEVRA Collector was removed."));
        expectOnlyForeignThingsLeft(machine);
        const QStringList left = machine.entries();

        run = machine.uninstall();
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.out.contains("Nothing left to remove")) << run.out.constData();
        EXPECT_FALSE(run.out.contains("Removed"));
        EXPECT_EQ(machine.entries(), left);
    }
}

// Every item of the product's services goes, whatever its account: those the
// saved settings name, those of an earlier setup with another client code,
// and, without the saved settings, all of them; and the BIMcloud SaaS
// authorisations that scheduled runs kept, one a tenant.
TEST_P(Uninstall, RemovesTheItemsOfEveryAccount) {
    const struct {
        const char* name;
        bool removeSettings;
    } cases[] = {{"with the saved settings", false}, {"without the saved settings", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(QStringLiteral("systemd"), compat());
        installEverything(machine);
        ASSERT_EQ(machine.applySchedule(saasSetup(QStringLiteral("beta")).arguments()).exitCode, 0);
        ASSERT_TRUE(machine.systemSecret(kCollectorAccount, kIngestService).has_value());
        for (const char* tenant : {"https://acme.bimcloud.com", "https://beta.bimcloud.com"})
            machine.machine.storeItem(kSaasService, QLatin1String(tenant),
                                      QStringLiteral("refresh-1"), Keychain::System);
        if (c.removeSettings) {
            ASSERT_TRUE(QFile::remove(machine.paths.machineSettingsEnv));
        }

        const ToolRun run = machine.uninstall();
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        if (!c.removeSettings) {
            EXPECT_TRUE(run.out.contains("Removed the System keychain item: ORBEL ZEVRA Ingest "
                                         "(BETA@orbel-zevra-ingest)"))
                << run.out.constData();
        }
        EXPECT_EQ(run.out.count("System keychain item"), 6) << run.out.constData();
        EXPECT_EQ(run.out.count("Removed a System keychain item: ORBEL ZEVRA SaaS Sign-in (a kept "
                                "BIMcloud SaaS authorisation)"),
                  2)
            << run.out.constData();
        expectOnlyForeignThingsLeft(machine);
    }
}

// An item that cannot be removed is reported, the rest is still removed, and
// the script ends with a failure.
TEST_P(Uninstall, ReportsWhatItCouldNotRemoveAndFails) {
    const struct {
        const char* name;
        QByteArray security; // the keychain tool's text; empty: no tool at all
        const char* message;
        bool bimcloudItemLeft;
    } cases[] = {
        {"a delete fails",
         "#!/bin/bash\n"
         "case \"$*\" in *'delete-generic-password'*'ORBEL ZEVRA Ingest'*) "
         "echo 'security: the keychain is locked' >&2; exit 1 ;; esac\n"
         "exec " +
             shellQuote(QStringLiteral(ORBEL_SECURITY_TOOL)).toUtf8() + " \"$@\"\n",
         "ERROR: could not remove the System keychain item: ORBEL ZEVRA Ingest "
         "(ACME@orbel-zevra-ingest)",
         false},
        {"the keychain tool is missing", QByteArray(),
         "ERROR: could not remove the System keychain items: the keychain tool security is "
         "missing",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProductMachine machine(QStringLiteral("systemd"), compat());
        installEverything(machine);
        QProcessEnvironment extra;
        extra.insert(
            QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
            c.security.isEmpty()
                ? machine.machine.path() + QStringLiteral("/tools/missing")
                : machine.machine.write(QStringLiteral("tools/security"), c.security, true));

        const ToolRun run = machine.runScript(machine.uninstallScript(), {}, extra);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_TRUE(run.err.contains(c.message)) << run.err.constData();
        EXPECT_TRUE(run.err.contains("ERROR: the uninstall is incomplete")) << run.err.constData();
        EXPECT_FALSE(run.out.contains("was removed.")) << run.out.constData();
        EXPECT_TRUE(machine.systemSecret(kCollectorAccount, kIngestService).has_value());
        EXPECT_EQ(machine.systemSecret(kBimcloudAccount, kBimcloudService).has_value(),
                  c.bimcloudItemLeft);
        EXPECT_FALSE(QFileInfo::exists(machine.paths.machineConfigDir));
        EXPECT_NE(QFileInfo::exists(machine.paths.scheduleHelper), kRemovesHelper);
    }
}

// The closing line says what was really there: on a machine that only has
// the helper, no schedule is reported removed (and where the helper is the
// package's, nothing is).
TEST_P(Uninstall, SaysOnlyWhatItRemoved) {
    ProductMachine machine(QStringLiteral("systemd"), compat());
    machine.machine.write(machine.paths.scheduleHelper, "#!/bin/bash\n", true);
    addForeignItem(machine);
    const ToolRun run = machine.uninstall();
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out,
              kRemovesHelper
                  ? "Removed the schedule helper: " + machine.paths.scheduleHelper.toUtf8() +
                        "\nNo schedule of the ORBEL ZEVRA Collector was installed; the items "
                        "listed above were removed.\n"
                  : QByteArray("Nothing left to remove: the scheduled ORBEL ZEVRA Collector is not "
                               "installed.\n"));
    expectOnlyForeignThingsLeft(machine);
}

TEST(UninstallArguments, TakesNoArguments) {
    ProductMachine machine;
    installEverything(machine);
    const QStringList before = machine.entries();
    const ToolRun run = machine.uninstall({QStringLiteral("--now")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(machine.entries(), before);
}

} // namespace
