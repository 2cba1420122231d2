#include "BoundedRun.h"
#include "MachineChecks.h"
#include "ProductMachine.h"
#include "platform/ShellQuote.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>
#include <gtest/gtest.h>

#include <csignal>
#include <iterator>
#include <string>
#include <tuple>
#include <unistd.h>

namespace {

constexpr int kTimeLimitMs = 30000;

// The journal names files whatever the machine's paths hold. (No control
// character: the helper refuses a keychain path holding one, as the keychain
// tool's command line could not carry it.)
const QString kOddRoot = QStringLiteral("root & <odd> 'q' \"d\" \\ 50% $HOME x");

// Where the helper's commit is cut short with SIGKILL: a step of its test
// hook, or (hook empty) while the keychain tool stores the collector token,
// after the BIMcloud password was stored.
const struct StopCase {
    const char* name;
    const char* step;
    bool keychainMayHaveChanged; // the journal had reached the keychain steps
    bool completed;              // the setup was complete: its files stay
} kStopCases[] = {
    {"journal written, nothing moved", "journal", false, false},
    {"after the first file", "file-1", false, false},
    {"after the second file", "file-2", false, false},
    {"after the third file", "file-3", false, false},
    {"after the fourth file", "file-4", false, false},
    {"after every file", "files", true, false},
    {"while storing the token", "", true, false},
    {"after the scheduler was told", "finish", true, false},
    {"after the journal said complete", "complete", false, true},
};

class InterruptedCommit : public ::testing::TestWithParam<std::tuple<const char*, size_t>> {};

INSTANTIATE_TEST_SUITE_P(BashCompat, InterruptedCommit,
                         ::testing::Combine(::testing::ValuesIn(kBashCompatLevels),
                                            ::testing::Range<size_t>(0, std::size(kStopCases))),
                         bashCompatCaseName);

struct Pair {
    QByteArray json;
    QByteArray env;
    bool operator==(const Pair&) const = default;
};

Pair pairOf(const ProductMachine& machine) {
    return {readAllBytes(machine.paths.machineConfigJson),
            readAllBytes(machine.paths.machineSettingsEnv)};
}

// Installs the first setup, then cuts a second one (another client code)
// short at the case's step. Returns the pair the first setup wrote.
Pair interruptSecondSetup(ProductMachine& machine, const StopCase& c) {
    const ToolRun first = machine.applySchedule(firstSetup().arguments());
    EXPECT_EQ(first.exitCode, 0) << first.err.constData();
    const Pair before = pairOf(machine);
    QProcessEnvironment env = machine.environment();
    if (*c.step) {
        env.insert(QStringLiteral("ORBEL_ZEVRA_STOP_AT"), QString::fromLatin1(c.step));
        const BoundedRun run =
            runWithin(machine.helperScript(), secondSetup().arguments(), env, kTimeLimitMs);
        EXPECT_TRUE(run.killed) << run.out.constData() << run.err.constData();
        return before;
    }
    // The keychain tool holds the helper at the token's store until the whole
    // session is killed, as a power loss would.
    const QString reached = machine.machine.path() + QStringLiteral("/token-store-reached");
    const QString real = machine.machine.standIns().security;
    env.insert(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"),
               machine.machine.write(QStringLiteral("tools/security"),
                                     "#!/bin/bash\n"
                                     "if [ \"${1:-}\" = -i ]; then\n"
                                     "  input=$(cat)\n"
                                     "  case $input in *Ingest*) touch " +
                                         shellQuote(reached).toUtf8() +
                                         "; sleep 60 ;; esac\n"
                                         "  printf '%s\\n' \"$input\" | " +
                                         shellQuote(real).toUtf8() +
                                         " -i\n"
                                         "  exit\n"
                                         "fi\n"
                                         "exec " +
                                         shellQuote(real).toUtf8() + " \"$@\"\n",
                                     true));
    QProcess helper;
    helper.setProcessEnvironment(env);
    helper.setStandardInputFile(QProcess::nullDevice());
    helper.setChildProcessModifier([] { setsid(); });
    helper.start(QStringLiteral("/bin/bash"),
                 QStringList{machine.helperScript()} + secondSetup().arguments());
    EXPECT_TRUE(helper.waitForStarted(kTimeLimitMs));
    // Taken while it runs: the id of a process that has ended is 0, and a kill
    // of group 0 would reach this test's own group.
    const auto session = static_cast<pid_t>(helper.processId());
    EXPECT_TRUE(QTest::qWaitFor([&] { return QFileInfo::exists(reached); }, kTimeLimitMs));
    if (session > 0)
        ::kill(-session, SIGKILL);
    EXPECT_TRUE(helper.waitForFinished(kTimeLimitMs));
    return before;
}

// A commit cut short at any step is found by the next run of the helper and
// by the uninstall: the pair full-config.json / full-last.env is never mixed
// (the previous pair, or the new one when the setup had completed), no
// temporary file or journal remains, and the output says what was undone,
// keychain items included. The uninstall then leaves nothing.
TEST_P(InterruptedCommit, IsUndoneByTheNextHelperRunAndByTheUninstall) {
    const StopCase& c = kStopCases[std::get<1>(GetParam())];
    SCOPED_TRACE(c.name);
    const QString compat = QString::fromLatin1(std::get<0>(GetParam()));
    const QByteArray undone = "An interrupted setup was found and undone: ";
    const QByteArray keychainNote = "The System keychain items it may have changed could not be "
                                    "put back (previous secrets are not kept on disk)";

    {
        SCOPED_TRACE("the next helper run (time only)");
        ProductMachine machine(MachineSetup{QStringLiteral("systemd"), compat, kOddRoot});
        const Pair before = interruptSecondSetup(machine, c);
        ASSERT_FALSE(HasFailure());

        const BoundedRun run = runWithin(machine.helperScript(), timeOnlyArguments(),
                                         machine.environment(), kTimeLimitMs);
        ASSERT_TRUE(run.finished) << run.err.constData();
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(run.out.contains(undone), !c.completed) << run.out.constData();
        EXPECT_EQ(run.out.contains(keychainNote), c.keychainMayHaveChanged) << run.out.constData();
        if (c.keychainMayHaveChanged) {
            EXPECT_TRUE(run.out.contains(": run the full setup again.")) << run.out.constData();
        }
        const Pair after = pairOf(machine);
        if (c.completed) {
            EXPECT_TRUE(after.env.contains("CLIENT_CODE='BETA'")) << after.env.constData();
            EXPECT_TRUE(after.json.contains("\"client_code\": \"BETA\"")) << after.json.constData();
        } else {
            EXPECT_EQ(after, before);
        }
        EXPECT_EQ(temporariesLeft(machine), QStringList());

        // The machine takes a full setup again, and is then fully the new one.
        const ToolRun again = machine.applySchedule(secondSetup().arguments());
        EXPECT_EQ(again.exitCode, 0) << again.err.constData();
        EXPECT_FALSE(again.out.contains(undone)) << again.out.constData();
        EXPECT_TRUE(pairOf(machine).env.contains("CLIENT_CODE='BETA'"));
        EXPECT_EQ(temporariesLeft(machine), QStringList());
    }
    {
        SCOPED_TRACE("the uninstall");
        ProductMachine machine(MachineSetup{QStringLiteral("systemd"), compat, kOddRoot});
        interruptSecondSetup(machine, c);
        ASSERT_FALSE(HasFailure());

        const BoundedRun run =
            runWithin(machine.uninstallScript(), {}, machine.environment(), kTimeLimitMs);
        ASSERT_TRUE(run.finished) << run.err.constData();
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(run.out.contains(undone), !c.completed) << run.out.constData();
        EXPECT_EQ(run.out.contains(keychainNote), c.keychainMayHaveChanged) << run.out.constData();
        EXPECT_EQ(productEntriesLeft(machine), QStringList());
        EXPECT_EQ(productServicesLeft(machine), QStringList());
    }
}

// A run cut short before its journal was written leaves only temporary
// files: the next run removes them and says so.
TEST(ScheduleHelperInterruptedPrepare, LeftoversAreRemovedByTheNextRun) {
    ProductMachine machine;
    ASSERT_EQ(machine.applySchedule(firstSetup().arguments()).exitCode, 0);
    const Pair before = pairOf(machine);
    const QString config = machine.paths.machineConfigDir;
    machine.machine.write(config + QStringLiteral("/.orbel-zevra-new.Ab12Cd"), "half\n");
    machine.machine.write(config + QStringLiteral("/.orbel-zevra-staging.Xy34Zw/full-last.env"),
                          "half\n");
    const ToolRun run = machine.applySchedule(timeOnlyArguments());
    EXPECT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_TRUE(run.out.contains("Removed 2 temporary files an interrupted setup left."))
        << run.out.constData();
    EXPECT_EQ(pairOf(machine), before);
    EXPECT_EQ(temporariesLeft(machine), QStringList());
}

} // namespace
