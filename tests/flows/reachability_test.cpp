// The quick TCP check of local sources, through the real probe tool.
#include "support/ControllerFixture.h"
#include "support/LoopbackPorts.h"

#include <QFile>

#include <csignal>

class ReachabilityTest : public ControllerFixture {
  protected:
    void SetUp() override {
        ControllerFixture::SetUp();
        // Every test starts with the real probe tool; tests that need a fake tool replace this
        // path before they build a controller.
        setup().tools.netcat = QStringLiteral(ORBEL_PROBE_TOOL);
    }
    // A probe tool that records its arguments, one per line, and exits with exitCode.
    QString recordingProbe(int exitCode) {
        // Set before the write so that the script's redirect and the later reads name the same
        // file; the script writes each argument on its own line and then exits with exitCode.
        recordPath = machine.path() + "/probe-arguments";
        return machine.write("bin/nc",
                             "#!/bin/bash\nprintf '%s\\n' \"$@\" > '" + recordPath.toUtf8() +
                                 "'\nexit " + QByteArray::number(exitCode) + "\n",
                             /*executable=*/true);
    }
    // Stays empty until recordingProbe or the broken-pipe test sets it.
    QString recordPath;
};

// Only the two exact local kinds with a host and port that can be parsed get probed. Port "-" or
// "" with no port in the URL cannot be parsed. The port column wins over a port in the URL:
// "Branch" is probed at localhost:<open port>, not port 9. A source named "-" is labelled with its
// endpoint.
TEST_F(ReachabilityTest, ProbesEachLocalSourceAndLogsOneLineEach) {
    ListeningPort open;
    const QString closed = closedPort();
    const QList<MonitoredSource> sources = {
        {"bimcloud_basic", "HQ", "http://127.0.0.1", open.port()},
        {"bimcloud_saas", "Cloud", "https://acme.bimcloud.com", "-"},
        {"bimcloud_local", "-", "http://localhost/", closed},
        {"bimcloud_basic", "NoPort", "http://127.0.0.1", "-"},
        {"bimcloud_local", "Empty", "http://127.0.0.1", ""},
        {"bimcloud_basic", "-", "http://", "28000"},
        {"bimcloud_local", "Branch", "http://localhost:9/path", open.port()},
        {"mystery", "M", "http://127.0.0.1", closed},
    };
    SetupWindowController& c = controller();
    // Clearing it here means the final isEmpty check shows the check itself changes no status.
    statuses.clear(); // "Ready." from start-up
    const QStringList warnings = c.localReachabilityWarnings(sources);
    const QString closedEndpoint = "localhost:" + closed;
    EXPECT_EQ(warnings, QStringList({
                            closedEndpoint + ": " + closedEndpoint,
                            "NoPort: could not parse host or port from http://127.0.0.1",
                            "Empty: could not parse host or port from http://127.0.0.1",
                            "-: could not parse host or port from http://",
                        }));
    // Sources that cannot be parsed appear only in the returned warnings, never in the output. The
    // output is the heading plus one line for each probed source.
    EXPECT_EQ(outputs, QStringList({
                           "Checking local BIMcloud source reachability...\n",
                           "  OK HQ 127.0.0.1:" + open.port() + "\n",
                           "  WARNING " + closedEndpoint + " " + closedEndpoint +
                               " did not accept a quick TCP connection.\n",
                           "  OK Branch localhost:" + open.port() + "\n",
                       }));
    EXPECT_TRUE(statuses.isEmpty());
}

// None of these has a local source, so not even the heading line is printed.
TEST_F(ReachabilityTest, NoLocalSourceMeansNoCheckAndNoOutput) {
    const QList<QList<MonitoredSource>> cases = {
        {},
        {{"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"}},
        {{"BIMCLOUD_BASIC", "B", "http://127.0.0.1", "1"}}, // only exact keys are local
    };
    for (const auto& sources : cases)
        EXPECT_TRUE(controller().localReachabilityWarnings(sources).isEmpty());
    EXPECT_TRUE(outputs.isEmpty());
}

// Only exit code 0 counts as reachable; 1 and 3 both fail. The argument list is identical whatever
// the outcome.
TEST_F(ReachabilityTest, ProbeToolGetsTheTimeoutTheEndOfOptionsAndHostAndPort) {
    const struct {
        int exitCode;
        bool reachable;
    } cases[] = {{0, true}, {1, false}, {3, false}};
    for (const auto& c : cases) {
        setup().tools.netcat = recordingProbe(c.exitCode);
        // A fresh controller for each case, built from setup() after the tool path was replaced.
        SetupWindowController controller(setup());
        EXPECT_EQ(controller.checkTcpConnectivity("bimsrv.lan", "28000"), c.reachable);
        EXPECT_EQ(readAllBytes(recordPath), "-G\n4\n-z\n--\nbimsrv.lan\n28000\n");
    }
}

// A host or port starting with "-" is refused before any process starts. The record file is never
// created, and a direct call prints nothing.
TEST_F(ReachabilityTest, HostOrPortThatLooksLikeAnOptionIsNeverHandedToTheTool) {
    setup().tools.netcat = recordingProbe(0);
    const struct {
        QString host, port;
    } cases[] = {{"-oProxyCommand=touch pwned", "28000"}, {"bimsrv", "-e/bin/sh"}, {"-", "1"}};
    for (const auto& c : cases)
        EXPECT_FALSE(controller().checkTcpConnectivity(c.host, c.port)) << c.host.toStdString();
    EXPECT_FALSE(QFile::exists(recordPath));
    EXPECT_TRUE(outputs.isEmpty());

    // Within the check such a source fails like any unreachable one.
    const QStringList warnings =
        controller().localReachabilityWarnings({{"bimcloud_basic", "X", "http://bimsrv", "-9"}});
    // Port "-9" parses, so the source is counted as unreachable rather than as unparsable.
    EXPECT_EQ(warnings, QStringList({"X: bimsrv:-9"}));
    EXPECT_EQ(outputs.last(), "  WARNING X bimsrv:-9 did not accept a quick TCP connection.\n");
    EXPECT_FALSE(QFile::exists(recordPath));
}

// Each source gets two lines: the start error, then its usual warning. With two sources the output
// is 1 + 2×2 = 5 lines, the errors at indexes 1 and 3.
TEST_F(ReachabilityTest, MissingProbeToolFailsEverySourceWithItsOwnLine) {
    setup().tools.netcat = machine.path() + "/no-such-dir/nc";
    ListeningPort open;
    const QStringList warnings = controller().localReachabilityWarnings({
        {"bimcloud_basic", "A", "http://127.0.0.1", open.port()},
        {"bimcloud_local", "-", "http://127.0.0.1", open.port()},
    });
    const QString endpoint = "127.0.0.1:" + open.port();
    EXPECT_EQ(warnings, QStringList({"A: " + endpoint, endpoint + ": " + endpoint}));
    ASSERT_EQ(outputs.size(), 5);
    EXPECT_EQ(outputs.at(0), "Checking local BIMcloud source reachability...\n");
    for (int i : {1, 3}) {
        EXPECT_EQ(outputs.at(i), "  WARNING: could not run reachability check: " +
                                     setup().tools.netcat + ": No such file or directory\n");
    }
    EXPECT_EQ(outputs.at(2),
              "  WARNING A " + endpoint + " did not accept a quick TCP connection.\n");
    EXPECT_EQ(outputs.at(4), "  WARNING " + endpoint + " " + endpoint +
                                 " did not accept a quick TCP connection.\n");
}

// The app ignores SIGPIPE (a keychain tool that stops reading must not end
// it); the probe tool still starts with the default disposition (QProcess
// gives its children the default back).
TEST_F(ReachabilityTest, TheProbeToolStartsWithTheDefaultBrokenPipeSignal) {
    // The test process ignores SIGPIPE, as the application does, and restores the previous handler
    // once the check has run.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &previous);
    recordPath = machine.path() + "/probe-signals";
    // Reads the tool's own ignored-signal mask from /proc, which exists on Linux only.
    setup().tools.netcat = machine.write("bin/nc",
                                         "#!/bin/bash\ngrep '^SigIgn:' /proc/self/status > '" +
                                             recordPath.toUtf8() + "'\n",
                                         /*executable=*/true);
    SetupWindowController controller(setup());
    // The script ends with grep's status, 0 once the line is found, so the check reports
    // reachable.
    EXPECT_TRUE(controller.checkTcpConnectivity("bimsrv.lan", "28000"));
    sigaction(SIGPIPE, &previous, nullptr);
    const QByteArray line = readAllBytes(recordPath).trimmed();
    ASSERT_TRUE(line.startsWith("SigIgn:")) << line.constData();
    bool ok = false;
    // SigIgn is a hex bitmask where signal n is bit n−1. SIGPIPE, 13 on Linux, is bit 12 (0x1000),
    // which must be clear.
    const qulonglong ignored = line.mid(7).trimmed().toULongLong(&ok, 16);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ignored & (1ULL << (SIGPIPE - 1)), 0U) << "SIGPIPE is ignored in the probe tool";
}
