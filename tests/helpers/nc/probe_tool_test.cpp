// The netcat stand-in run directly: "-G SECONDS -z [--] HOST PORT".
#include "support/LoopbackPorts.h"

#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

namespace {

// -1 stands for a run that did not end normally.
struct ProbeRun {
    int exitCode = -1;
    qint64 elapsedMs = 0;
};

// Runs the tool at the build-time path ORBEL_PROBE_TOOL and waits up to 30 seconds. The clock
// starts before the launch, so elapsedMs includes start-up.
ProbeRun runProbe(const QStringList& arguments) {
    QProcess probe;
    QElapsedTimer clock;
    clock.start();
    probe.start(QStringLiteral(ORBEL_PROBE_TOOL), arguments);
    EXPECT_TRUE(probe.waitForStarted());
    EXPECT_TRUE(probe.waitForFinished(30000));
    // The exit code is only read after a normal exit. A crash reports -1, which matches none of
    // the expected 0, 1 or 2.
    return {probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1, clock.elapsed()};
}

} // namespace

TEST(ProbeToolTest, ConnectsToAListeningPortByNameOrAddress) {
    ListeningPort open;
    // Options may come in either order, and "--" is optional when the host does not start with a
    // dash.
    for (const QStringList& arguments :
         {QStringList{"-G", "4", "-z", "--", "localhost", open.port()},
          QStringList{"-G", "4", "-z", "127.0.0.1", open.port()},
          QStringList{"-z", "-G", "2", "localhost", open.port()}})
        EXPECT_EQ(runProbe(arguments).exitCode, 0) << arguments.join(' ').toStdString();
}

TEST(ProbeToolTest, FailsAtOnceOnAClosedPortAndAfterTheTimeoutOnASilentOne) {
    // A refused connection fails with 1 well before the 4-second timeout.
    const ProbeRun refused = runProbe({"-G", "4", "-z", "--", "127.0.0.1", closedPort()});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_LT(refused.elapsedMs, 2000);

    // With its backlog filled, this port does not complete the connection, so the probe waits out
    // its 1-second timeout. The bounds allow for start-up time and timer slack.
    ListeningPort silent(/*fillBacklog=*/true);
    const ProbeRun timedOut = runProbe({"-G", "1", "-z", "--", "127.0.0.1", silent.port()});
    EXPECT_EQ(timedOut.exitCode, 1);
    EXPECT_GE(timedOut.elapsedMs, 900);
    EXPECT_LT(timedOut.elapsedMs, 3000);
}

TEST(ProbeToolTest, AfterTheEndOfOptionsEverythingIsHostAndPort) {
    // "-h" and "-1" are operands here, not options: they fail as a host and a port.
    EXPECT_EQ(runProbe({"-G", "1", "-z", "--", "-h", "1"}).exitCode, 1);
    EXPECT_EQ(runProbe({"-G", "1", "-z", "--", "127.0.0.1", "-1"}).exitCode, 1);
    // A port that is not a number also fails as an operand, with 1, not as a usage error.
    EXPECT_EQ(runProbe({"-G", "1", "-z", "--", "127.0.0.1", "no-such-service"}).exitCode, 1);
}

TEST(ProbeToolTest, RejectsMalformedCommandLines) {
    // Each case must give usage status 2: missing or extra operands, no -z, a missing, zero or
    // non-integer timeout, an unknown option, or an empty host.
    const QStringList cases[] = {
        {},
        {"-G", "4", "-z", "localhost"},
        {"-G", "4", "-z", "localhost", "80", "81"},
        {"-G", "4", "localhost", "80"},
        {"-G", "-z", "localhost", "80"},
        {"-G", "0", "-z", "localhost", "80"},
        {"-G", "4x", "-z", "localhost", "80"},
        {"-G"},
        {"-G", "4", "-z", "-v", "localhost", "80"},
        {"-G", "4", "-z", "--", "", "80"},
    };
    for (const QStringList& arguments : cases)
        EXPECT_EQ(runProbe(arguments).exitCode, 2) << arguments.join(' ').toStdString();
}
