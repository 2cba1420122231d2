#include "MachineChecks.h"
#include "ProductMachine.h"
#include "config/TinyTmpfs.h"
#include "platform/ShellQuote.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <tuple>

namespace {

const QString kBimcloudService = QStringLiteral("ORBEL ZEVRA Collector");
const QString kIngestService = QStringLiteral("ORBEL ZEVRA Ingest");

// When the disk is filled: after the first setup, or while the second stores
// its first secret (the BIMcloud password) or its second (the collector token),
// its files being in place by then.
enum class Filled { BeforeTheRun, AtThePasswordStore, AtTheTokenStore };
enum class Run { FullSetup, SameClient, TimeOnly };

// The second run of the helper on a disk filled after a first setup: every
// block taken, or one left (enough to start a file, not to write it whole).
const struct DiskCase {
    const char* name;
    Run run;
    Filled filled;
    int spareBlocks;
    // The BIMcloud password stored before the disk filled cannot be put back:
    // the output must say so, and not that nothing was changed.
    bool passwordLeftChanged = false;
} kDiskCases[] = {
    {"full setup, no block free", Run::FullSetup, Filled::BeforeTheRun, 0},
    {"full setup, one block free", Run::FullSetup, Filled::BeforeTheRun, 1},
    {"time only, no block free", Run::TimeOnly, Filled::BeforeTheRun, 0},
    {"time only, one block free", Run::TimeOnly, Filled::BeforeTheRun, 1},
    {"full at the password's store", Run::FullSetup, Filled::AtThePasswordStore, 0},
    {"same client, full at the password's store", Run::SameClient, Filled::AtThePasswordStore, 0},
    {"full at the token's store", Run::FullSetup, Filled::AtTheTokenStore, 0, true},
    {"same client, full at the token's store", Run::SameClient, Filled::AtTheTokenStore, 0, true},
};

// A keychain tool that fills the disk (SPARE blocks left) just before the
// STORE-th secret is stored, then runs the real tool.
QString fillingKeychainTool(const ProductMachine& machine, int store, int spareBlocks) {
    QByteArray script = R"(#!/bin/bash
if [ "${1:-}" = -i ]; then
  n=$(( $(cat @COUNT@ 2>/dev/null || echo 0) + 1 ))
  echo "$n" > @COUNT@
  if [ "$n" = @STORE@ ]; then
    head -c @SPARE@ /dev/zero > @ROOT@/.spare
    cat /dev/zero > @ROOT@/.filler 2>/dev/null
    rm -f @ROOT@/.spare
  fi
fi
exec @TOOL@ "$@"
)";
    script
        .replace("@COUNT@", shellQuote(machine.machine.path() + QStringLiteral("/stores")).toUtf8())
        .replace("@STORE@", QByteArray::number(store))
        .replace("@SPARE@", QByteArray::number(spareBlocks * 4096))
        .replace("@ROOT@", shellQuote(machine.root()).toUtf8())
        .replace("@TOOL@", shellQuote(machine.machine.standIns().security).toUtf8());
    return machine.machine.write(QStringLiteral("tools/security"), script, true);
}

class FullDisk : public ::testing::TestWithParam<std::tuple<const char*, size_t>> {};

INSTANTIATE_TEST_SUITE_P(BashCompat, FullDisk,
                         ::testing::Combine(::testing::ValuesIn(kBashCompatLevels),
                                            ::testing::Range<size_t>(0, std::size(kDiskCases))),
                         bashCompatCaseName);

// The files below the root apart from the filler of the disk and the System
// keychain (an item put back may be written in another order; its secrets are
// checked one by one).
QMap<QString, QByteArray> filesOf(const ProductMachine& machine) {
    QMap<QString, QByteArray> files = snapshotOf(machine.root());
    files.remove(QStringLiteral(".filler"));
    const QString keychain = QDir(machine.root()).relativeFilePath(machine.paths.systemKeychain);
    files.remove(keychain);
    files.remove(keychain + QStringLiteral(".lock"));
    return files;
}

QStringList errorLines(const QByteArray& err) {
    QStringList lines;
    for (const QString& line : QString::fromUtf8(err).split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1String("ERROR:")))
            lines << line;
    return lines;
}

// On a really full disk the helper fails, says what failed with the system's
// or the keychain tool's reason once, and its summary is true: "Nothing was
// changed" with the previous files byte for byte and the previous keychain
// items, or "could not restore" for the one item it could not put back. No
// temporary file or journal is left once space is back, and the same run then
// succeeds.
TEST_P(FullDisk, ASecondRunFailsTrulyAndKeepsThePreviousSetup) {
    const DiskCase& c = kDiskCases[std::get<1>(GetParam())];
    SCOPED_TRACE(c.name);
    ProductMachine machine(
        MachineSetup{.scheduler = QStringLiteral("systemd"),
                     .bashCompat = QString::fromLatin1(std::get<0>(GetParam()))});
    const TinyTmpfs disk(machine.root(), "size=512k");
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNotMounted().toStdString();
    ASSERT_TRUE(QDir().mkpath(machine.underRoot(QStringLiteral("/var/run"))));

    const HelperOptions previous = firstSetup();
    const ToolRun first = machine.applySchedule(previous.arguments());
    ASSERT_EQ(first.exitCode, 0) << first.err.constData();

    HelperOptions next = secondSetup();
    if (c.run == Run::SameClient)
        next.clientCode = previous.clientCode;
    // Secret files are taken by the run they are handed to: new ones each time.
    const auto arguments = [&] {
        return c.run == Run::TimeOnly ? timeOnlyArguments() : next.arguments();
    };
    QProcessEnvironment extra;
    if (c.filled == Filled::BeforeTheRun)
        disk.fill(c.spareBlocks);
    else
        extra.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
                     fillingKeychainTool(machine, c.filled == Filled::AtThePasswordStore ? 1 : 2,
                                         c.spareBlocks));
    const QMap<QString, QByteArray> before = filesOf(machine);
    const ToolRun run = machine.runScript(machine.helperScript(), arguments(), extra);
    ASSERT_TRUE(run.finished);
    EXPECT_NE(run.exitCode, 0);
    const QStringList errors = errorLines(run.err);
    EXPECT_FALSE(errors.isEmpty()) << run.err.constData();
    // The system's reason once for each failure: the one that stopped the run,
    // and the password's restore where that failed too.
    EXPECT_EQ(run.err.count("No space left on device"), c.passwordLeftChanged ? 2 : 1)
        << run.err.constData();
    EXPECT_EQ(errors.size(), QSet<QString>(errors.begin(), errors.end()).size())
        << run.err.constData();
    EXPECT_FALSE(run.err.contains("could not remove")) << run.err.constData();
    EXPECT_EQ(filesOf(machine), before);
    EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-ingest"), kIngestService),
              previous.token.toUtf8());
    EXPECT_FALSE(machine.systemSecret(QStringLiteral("BETA@orbel-zevra-ingest"), kIngestService));
    const QString passwordAccount =
        next.clientCode + QStringLiteral("@orbel-zevra-bimcloud-sources");
    if (c.passwordLeftChanged) {
        const QStringList restoreErrors = errors.filter(QStringLiteral("could not restore"));
        ASSERT_EQ(restoreErrors.size(), 1) << run.err.constData();
        EXPECT_TRUE(restoreErrors.first().startsWith(
            QStringLiteral("ERROR: could not restore the previous BIMcloud password (") +
            kBimcloudService + QStringLiteral(", ") + passwordAccount + QStringLiteral("): ")));
        EXPECT_TRUE(restoreErrors.first().contains(QLatin1String("No space left on device")));
        EXPECT_FALSE(run.err.contains("othing was changed")) << run.err.constData();
        // What the message says: the new password is where the previous one was.
        EXPECT_EQ(machine.systemSecret(passwordAccount, kBimcloudService), next.password.toUtf8());
    } else {
        EXPECT_FALSE(run.err.contains("could not restore")) << run.err.constData();
        EXPECT_TRUE(run.err.contains("Nothing was changed: the previous configuration, keychain "
                                     "items and schedule are in place."))
            << run.err.constData();
        EXPECT_EQ(machine.systemSecret(QStringLiteral("ACME@orbel-zevra-bimcloud-sources"),
                                       kBimcloudService),
                  previous.password.toUtf8());
        EXPECT_FALSE(machine.systemSecret(QStringLiteral("BETA@orbel-zevra-bimcloud-sources"),
                                          kBimcloudService));
    }

    // With space again: nothing of the failed run is left, and it succeeds.
    ASSERT_TRUE(QFile::remove(machine.root() + QStringLiteral("/.filler")));
    EXPECT_EQ(temporariesLeft(machine), QStringList());
    const ToolRun again = machine.applySchedule(arguments());
    EXPECT_EQ(again.exitCode, 0) << again.err.constData();
    EXPECT_EQ(temporariesLeft(machine), QStringList());
}

} // namespace
