/*
 * Tests how the schedule helper and the uninstall script, run under each bash compatibility level,
 * treat a setup folder left loose and a saved-settings path holding something other than a small
 * regular file. Each case builds a fresh systemd ProductMachine for each script, installs a first
 * setup, spoils one path, then runs one script under a time limit through runWithin. Snapshots of
 * the root and of a link's target, taken after the spoiling and before the run, are compared
 * afterwards. They show that a refusal changed nothing and that no script wrote through a link.
 */
#include "BoundedRun.h"
#include "MachineChecks.h"
#include "ProductMachine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

// Upper bound in milliseconds for each script run; a run still going after it is reported by
// runWithin rather than stalling the test.
constexpr int kTimeLimitMs = 20000;

// The timer unit the full setup installs; a refused time-only run must leave its bytes as the
// snapshot had them.
const QString kTimer = QStringLiteral("/etc/systemd/system/orbel-zevra-collector-full.timer");

// The folder of the launcher (and, on Linux, the System keychain): root's alone.
QString privateDir(const ProductMachine& machine) {
    // The parent folder of the scheduled launcher, whatever it is named on this machine.
    return QFileInfo(machine.paths.scheduledLauncher).path();
}

// The folder of the scheduled run's record (on macOS the configuration folder).
QString recordDir(const ProductMachine& machine) {
    // The parent folder of the last-run record file.
    return QFileInfo(machine.paths.lastRunRecord).path();
}

// Expected mode once the launcher's folder is repaired: 0755 when it is the configuration folder
// itself, else 0700. For example, a launcher at <config>/launcher gives 0755.
int privateMode(const ProductMachine& machine) {
    return privateDir(machine) == machine.paths.machineConfigDir ? 0755 : 0700;
}

// How the machine's folder was left loose before the run.
enum class Loose { Open, OtherOwner, Symlink, File };
// Which of the three folders a case spoils; the test maps it to a path once the machine exists.
enum class Which { Config, Private, Record };
// Each row pairs one folder with one way of spoiling it. Several pairings are absent from the
// table, such as a file in place of the private folder.
const struct LooseCase {
    const char* name;
    Which which;
    Loose loose;
} kLooseCases[] = {
    {"configuration folder 0777", Which::Config, Loose::Open},
    {"private folder 0777", Which::Private, Loose::Open},
    {"configuration folder owned by another user", Which::Config, Loose::OtherOwner},
    {"private folder owned by another user", Which::Private, Loose::OtherOwner},
    {"symbolic link in place of the configuration folder", Which::Config, Loose::Symlink},
    {"symbolic link in place of the private folder", Which::Private, Loose::Symlink},
    {"file in place of the configuration folder", Which::Config, Loose::File},
    {"folder of the run's record 0777", Which::Record, Loose::Open},
    {"symbolic link in place of the folder of the run's record", Which::Record, Loose::Symlink},
};

enum class Script { FullSetup, TimeOnly, Uninstall };

// The parameter is a bash compatibility level and an index into kLooseCases, so every level runs
// all nine rows.
class LooseFolder : public ::testing::TestWithParam<std::tuple<const char*, size_t>> {};

INSTANTIATE_TEST_SUITE_P(BashCompat, LooseFolder,
                         ::testing::Combine(::testing::ValuesIn(kBashCompatLevels),
                                            ::testing::Range<size_t>(0, std::size(kLooseCases))),
                         bashCompatCaseName);

// A loose folder of the setup is made root's with its mode (said in one line)
// before anything is written into it, and the full setup then rewrites every
// file in it; a time-only run that had to repair one refuses. A folder that
// cannot be repaired (a link, a file) is refused by name, nothing changed and
// nothing written through it. The uninstall never follows a link in place of
// a folder: it removes the link itself.
TEST_P(LooseFolder, IsRepairedOrRefusedAndNeverFollowed) {
    // The second tuple element picks the row; SCOPED_TRACE then names it in any failure.
    const LooseCase& c = kLooseCases[std::get<1>(GetParam())];
    SCOPED_TRACE(c.name);
    // chown to another uid only succeeds for root, so that row is skipped rather than failed for
    // other users.
    if (c.loose == Loose::OtherOwner && getuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const QString compat = QString::fromLatin1(std::get<0>(GetParam()));
    // Open and OtherOwner can be put right in place. A link or a file standing where a folder
    // should be must instead be refused.
    const bool repairable = c.loose == Loose::Open || c.loose == Loose::OtherOwner;

    for (const Script script : {Script::FullSetup, Script::TimeOnly, Script::Uninstall}) {
        SCOPED_TRACE(static_cast<int>(script));
        // A fresh machine per script, so one script's repair or removal never shapes the next
        // one's starting state.
        ProductMachine machine(QStringLiteral("systemd"), compat);
        // The first setup creates the folders that the case then spoils.
        ASSERT_EQ(machine.applySchedule(firstSetup().arguments()).exitCode, 0);
        const QString folder = c.which == Which::Config    ? machine.paths.machineConfigDir
                               : c.which == Which::Private ? privateDir(machine)
                                                           : recordDir(machine);
        // Record and configuration folders are expected back at 0755; only the private folder
        // depends on privateMode.
        const int mode = c.which == Which::Private ? privateMode(machine) : 0755;
        // What a link in place of the folder points to: another folder with files.
        const QString elsewhere = machine.machine.path() + QStringLiteral("/elsewhere");
        switch (c.loose) {
        case Loose::Open:
            // World-writable folder: the repair must restore the owner and the mode before writing
            // into it.
            ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
            break;
        case Loose::OtherOwner:
            // Passing gid_t(-1) leaves the group unchanged, so only the owning uid moves away from
            // root.
            ASSERT_EQ(::chown(QFile::encodeName(folder).constData(), 65534, static_cast<gid_t>(-1)),
                      0);
            break;
        case Loose::Symlink:
            // The real folder moves to "elsewhere" and the link points at it. Anything written
            // through the link would show up in elsewhereBefore's comparison.
            ASSERT_TRUE(QDir().rename(folder, elsewhere));
            machine.machine.write(elsewhere + QStringLiteral("/unrelated"), "kept\n");
            ASSERT_TRUE(QFile::link(elsewhere, folder));
            break;
        case Loose::File:
            // The folder and its contents are replaced by a regular file with the folder's name.
            ASSERT_TRUE(QDir(folder).removeRecursively());
            machine.machine.write(folder, "a file\n");
            break;
        }
        // Taken after the spoiling, so a refused run must leave exactly the spoiled state, link or
        // file included.
        const auto before = snapshotOf(machine.root());
        const auto elsewhereBefore = snapshotOf(elsewhere);

        // The full setup gets different options from the first setup, so rewriting changes files.
        // The uninstall takes no arguments.
        const QStringList arguments = script == Script::FullSetup  ? secondSetup().arguments()
                                      : script == Script::TimeOnly ? timeOnlyArguments()
                                                                   : QStringList();
        const BoundedRun run = runWithin(script == Script::Uninstall ? machine.uninstallScript()
                                                                     : machine.helperScript(),
                                         arguments, machine.environment(), kTimeLimitMs);
        ASSERT_TRUE(run.finished) << run.err.constData();
        // Checked for every script and case: the link's target keeps its files, "unrelated"
        // included.
        EXPECT_EQ(snapshotOf(elsewhere), elsewhereBefore);
        // Only the start of the repair message is matched; the owner and mode details that follow
        // are not checked.
        const QByteArray repaired = "Repaired the folder " + folder.toUtf8() + " (owner uid ";

        if (script == Script::Uninstall) {
            EXPECT_EQ(productEntriesLeft(machine), QStringList());
            EXPECT_FALSE(QFileInfo(folder).isSymLink());
            // Applies when the keychain's folder is the private folder replaced by a link. The
            // uninstall removes the link but will not reach the keychain through it, so it exits
            // 1.
            if (c.loose == Loose::Symlink && c.which == Which::Private &&
                QFileInfo(machine.paths.systemKeychain).path() == folder) {
                // The keychain behind the link is not touched: the uninstall says so and fails.
                EXPECT_EQ(run.exitCode, 1);
                EXPECT_TRUE(run.err.contains("ERROR: could not remove the System keychain items: "
                                             "the folder of the System keychain " +
                                             folder.toUtf8() +
                                             " is a symbolic link, which is not followed"))
                    << run.err.constData();
                EXPECT_TRUE(run.out.contains("Removed the symbolic link in place of the folder of "
                                             "the launcher and keychain: " +
                                             folder.toUtf8()))
                    << run.out.constData();
                continue;
            }
            EXPECT_EQ(run.exitCode, 0) << run.err.constData();
            EXPECT_EQ(productServicesLeft(machine), QStringList());
            if (c.loose == Loose::Symlink) {
                // The message names the configuration folder when the path matches it; every other
                // link is described as the record's folder.
                const QByteArray what = folder == machine.paths.machineConfigDir
                                            ? "machine-wide configuration"
                                            : "folder of the scheduled run's record";
                EXPECT_TRUE(run.out.contains("Removed the symbolic link in place of the " + what +
                                             ": " + folder.toUtf8()))
                    << run.out.constData();
            }
            // The uninstall repairs a loose private folder too and says so; a loose configuration
            // or record folder is not required to produce that line.
            if (repairable && c.which == Which::Private) {
                EXPECT_TRUE(run.out.contains(repaired)) << run.out.constData();
            }
            continue;
        }
        if (!repairable) {
            // A link and a file are refused with different wording; both paths exit 1 and report
            // that nothing was changed.
            const QByteArray refusal = c.loose == Loose::Symlink
                                           ? "ERROR: " + folder.toUtf8() + " is a symbolic link"
                                           : "ERROR: " + folder.toUtf8() + " is not a folder";
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.contains(refusal)) << run.err.constData();
            EXPECT_TRUE(run.err.contains("nothing was changed")) << run.err.constData();
            // Compares the whole root byte for byte with the post-spoil snapshot.
            EXPECT_EQ(snapshotOf(machine.root()), before);
            continue;
        }
        EXPECT_TRUE(run.out.contains(repaired)) << run.out.constData();
        // After a repair the folder belongs to the uid running the test, which is root whenever
        // OtherOwner is not skipped.
        const OwnerMode now = ownerModeOf(folder);
        EXPECT_EQ(now.uid, static_cast<long long>(getuid()));
        EXPECT_EQ(now.mode, mode);
        if (script == Script::FullSetup) {
            EXPECT_EQ(run.exitCode, 0) << run.err.constData();
            EXPECT_TRUE(run.out.contains("Schedule installed")) << run.out.constData();
        } else {
            // The time-only run repairs the folder but will not trust what was in it, so it exits
            // 1 and asks for a full setup.
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.contains("ERROR: the folder " + folder.toUtf8() +
                                         " was open to others, so the launcher and "
                                         "configuration in it cannot be trusted; the schedule "
                                         "was not changed: run the full setup again."))
                << run.err.constData();
            // The snapshot is keyed by paths relative to the root, hence relativeFilePath to look
            // up the timer's earlier bytes.
            EXPECT_EQ(
                readAllBytes(machine.underRoot(kTimer)),
                before.value(QDir(machine.root()).relativeFilePath(machine.underRoot(kTimer))));
        }
    }
}

// What can stand at the machine-wide saved settings instead of a small file.
enum class Special { Fifo, ZeroDevice, RandomDevice, LargeSparseFile };
// Each row names one kind of special file to put at the saved-settings path.
const struct SpecialCase {
    const char* name;
    Special special;
} kSpecialCases[] = {
    {"FIFO", Special::Fifo},
    {"link to /dev/zero", Special::ZeroDevice},
    {"link to /dev/urandom", Special::RandomDevice},
    {"100 MB sparse file", Special::LargeSparseFile},
};

// The parameter is a bash compatibility level and an index into kSpecialCases.
class SpecialSettingsFile : public ::testing::TestWithParam<std::tuple<const char*, size_t>> {};

INSTANTIATE_TEST_SUITE_P(BashCompat, SpecialSettingsFile,
                         ::testing::Combine(::testing::ValuesIn(kBashCompatLevels),
                                            ::testing::Range<size_t>(0, std::size(kSpecialCases))),
                         bashCompatCaseName);

// Neither script blocks on, or reads its way through, a file that is not a
// small regular file: the helper refuses to write over a special file and
// replaces a large one; the uninstall says it did not read the settings and
// still removes everything (the items of every account).
TEST_P(SpecialSettingsFile, NeitherScriptHangsOrReadsIt) {
    const SpecialCase& c = kSpecialCases[std::get<1>(GetParam())];
    SCOPED_TRACE(c.name);
    const QString compat = QString::fromLatin1(std::get<0>(GetParam()));
    // A fresh machine for each of the two scripts.
    for (const bool uninstall : {false, true}) {
        SCOPED_TRACE(uninstall ? "uninstall" : "full setup");
        ProductMachine machine(QStringLiteral("systemd"), compat);
        ASSERT_EQ(machine.applySchedule(firstSetup().arguments()).exitCode, 0);
        const QString settings = machine.paths.machineSettingsEnv;
        // The regular settings file is removed so the special one can take its name.
        ASSERT_TRUE(QFile::remove(settings));
        switch (c.special) {
        case Special::Fifo:
            // A FIFO with no writer blocks any reader, so a script that opens it to read would
            // stall until the time limit.
            ASSERT_EQ(::mkfifo(QFile::encodeName(settings).constData(), 0644), 0);
            break;
        case Special::ZeroDevice:
            // Reading through this link never reaches an end, so a script that reads it whole
            // never finishes.
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), settings));
            break;
        case Special::RandomDevice:
            ASSERT_TRUE(QFile::link(QStringLiteral("/dev/urandom"), settings));
            break;
        case Special::LargeSparseFile: {
            QFile file(settings);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            // 100 MiB of holes is 104857600 bytes, far beyond the 64 KiB the uninstall's note
            // names as the limit.
            ASSERT_TRUE(file.resize(100LL * 1024 * 1024));
            break;
        }
        }

        const BoundedRun run =
            runWithin(uninstall ? machine.uninstallScript() : machine.helperScript(),
                      uninstall ? QStringList() : secondSetup().arguments(), machine.environment(),
                      kTimeLimitMs);
        // Checked before finished so that a timeout fails with its own message.
        ASSERT_FALSE(run.hung) << "still running after " << kTimeLimitMs << " ms";
        ASSERT_TRUE(run.finished) << run.err.constData();
        if (uninstall) {
            EXPECT_EQ(run.exitCode, 0) << run.err.constData();
            EXPECT_TRUE(run.out.contains("Note: the saved settings " + settings.toUtf8() +
                                         " were not read: it is not a regular file of at most "
                                         "64 KiB."))
                << run.out.constData();
            EXPECT_TRUE(run.out.contains("The scheduled ORBEL ZEVRA Collector was removed."));
            EXPECT_EQ(productEntriesLeft(machine), QStringList());
            EXPECT_EQ(productServicesLeft(machine), QStringList());
        } else if (c.special == Special::LargeSparseFile) {
            EXPECT_EQ(run.exitCode, 0) << run.err.constData();
            EXPECT_TRUE(run.out.contains("Wrote the saved settings")) << run.out.constData();
            // The helper writes a fresh small file in place of the large one instead of refusing.
            EXPECT_LT(QFileInfo(settings).size(), 4096);
        } else {
            EXPECT_EQ(run.exitCode, 1);
            EXPECT_TRUE(run.err.contains("ERROR: " + settings.toUtf8() + " is not a plain file"))
                << run.err.constData();
            EXPECT_TRUE(run.err.contains("Nothing was changed")) << run.err.constData();
            // The refused path is left as it was: still a link, or the FIFO that is not a regular
            // file.
            EXPECT_TRUE(QFileInfo(settings).isSymLink() || !QFileInfo(settings).isFile());
        }
    }
}

} // namespace
