#include "ProductMachine.h"
#include "sources/SourceListText.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

const QString kBimcloudService = QStringLiteral("ORBEL ZEVRA Collector");
const QString kIngestService = QStringLiteral("ORBEL ZEVRA Ingest");
const QString kBimcloudAccount = QStringLiteral("ACME@orbel-zevra-bimcloud-sources");
const QString kCollectorAccount = QStringLiteral("ACME@orbel-zevra-ingest");

// A machine with the full setup installed, the helper in place, a log of the
// scheduled runs and an unrelated item in the System keychain.
void installEverything(ProductMachine& machine) {
    HelperOptions options;
    options.sourcesBase64 =
        sourceListBase64({{QStringLiteral("bimcloud_saas"), QStringLiteral("-"),
                           QStringLiteral("https://acme.bimcloud.com"), QStringLiteral("-")}});
    const ToolRun run = machine.applySchedule(options.arguments());
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    machine.machine.write(machine.paths.scheduleHelper, "#!/bin/bash\n", true);
    machine.machine.write(
        machine.underRoot(QStringLiteral("/var/log/orbel-zevra-collector-full.log")), "a run\n");
    machine.machine.write(
        machine.underRoot(QStringLiteral("/Library/Logs/ORBEL ZEVRA Collector/scheduled.log")),
        "a run\n");
    ASSERT_EQ(machine
                  .security({QStringLiteral("add-generic-password"), QStringLiteral("-U"),
                             QStringLiteral("-a"), QStringLiteral("someone"), QStringLiteral("-s"),
                             QStringLiteral("Another Product"), QStringLiteral("-w"),
                             machine.paths.systemKeychain},
                            "kept\n")
                  .exitCode,
              0);
    ASSERT_TRUE(machine.systemSecret(kCollectorAccount, kIngestService).has_value());
}

// Nothing of the product is left: only the folders the test root had to get,
// the System keychain file and the unrelated item in it.
void expectOnlyForeignThingsLeft(const ProductMachine& machine) {
    for (const QString& entry : machine.entries()) {
        EXPECT_FALSE(entry.contains(QLatin1String("ORBEL ZEVRA"))) << entry.toStdString();
        EXPECT_FALSE(entry.contains(QLatin1String("orbel-zevra"))) << entry.toStdString();
        EXPECT_FALSE(entry.contains(QLatin1String("orbelzevra"))) << entry.toStdString();
    }
    EXPECT_FALSE(machine.systemSecret(kBimcloudAccount, kBimcloudService).has_value());
    EXPECT_FALSE(machine.systemSecret(kCollectorAccount, kIngestService).has_value());
    EXPECT_EQ(machine.systemSecret(QStringLiteral("someone"), QStringLiteral("Another Product")),
              QByteArrayLiteral("kept"));
}

TEST(Uninstall, RemovesEverythingAndSucceedsASecondTime) {
    for (const char* scheduler : {"systemd", "cron", "launchd"}) {
        SCOPED_TRACE(scheduler);
        ProductMachine machine(QString::fromLatin1(scheduler));
        installEverything(machine);

        ToolRun run = machine.uninstall();
        ASSERT_TRUE(run.finished);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.out.contains("Removed the System keychain item: ORBEL ZEVRA Ingest "
                                     "(ACME@orbel-zevra-ingest)"))
            << run.out.constData();
        EXPECT_TRUE(run.out.contains("Removed the schedule helper")) << run.out.constData();
        expectOnlyForeignThingsLeft(machine);
        const QStringList left = machine.entries();

        run = machine.uninstall();
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.out.contains("Nothing left to remove")) << run.out.constData();
        EXPECT_FALSE(run.out.contains("Removed"));
        EXPECT_EQ(machine.entries(), left);
    }
}

// Without the saved settings the accounts are unknown; the items of the
// product's two services go all the same.
TEST(Uninstall, RemovesTheKeychainItemsWithoutTheSavedSettings) {
    ProductMachine machine;
    installEverything(machine);
    ASSERT_TRUE(QFile::remove(machine.paths.machineSettingsEnv));
    const ToolRun run = machine.uninstall();
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    expectOnlyForeignThingsLeft(machine);
}

TEST(Uninstall, TakesNoArguments) {
    ProductMachine machine;
    installEverything(machine);
    const QStringList before = machine.entries();
    const ToolRun run = machine.uninstall({QStringLiteral("--now")});
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(machine.entries(), before);
}

} // namespace
