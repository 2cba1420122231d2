// ORBEL-ZEVRA-Collector-FULL CONFIG [options]: audits the monitored sources of
// CONFIG from this machine and delivers the audit to the ingest endpoint.
#include "collector/BrowserOpener.h"
#include "collector/CollectorOptions.h"
#include "collector/CollectorRun.h"
#include "collector/CollectorTestSwitches.h"
#include "collector/ExitCodes.h"
#include "collector/HostLookup.h"
#include "collector/RunRecord.h"
#include "platform/Paths.h"
#include "platform/Tools.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QHostInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

void writeLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// Standard input, output and error closed by whoever started us are opened on
// /dev/null, so that no file the run opens takes their number and receives
// its output.
void openClosedStandardFds() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int opened = ::open("/dev/null", O_RDWR);
        if (opened >= 0 && opened != fd) {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

// The stopping signals are written to a pipe and read in the event loop,
// where the run can stop in order.
int signalPipe[2] = {-1, -1};
const int stopSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onStopSignal(int signal) {
    const int saved = errno;
    const char byte = char(signal);
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

QString signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGHUP:
        return QStringLiteral("SIGHUP");
    default:
        return QStringLiteral("SIGTERM");
    }
}

bool catchStopSignals() {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : stopSignals)
        ::sigaction(signal, &action, nullptr);
    return true;
}

// A run stopped by a signal ends by that same signal, as its caller expects,
// once its output is flushed.
[[noreturn]] void endBySignal(int signal) {
    std::fflush(stdout);
    std::fflush(stderr);
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

// The run's record at FILE (--run-record): its exit status is the process's,
// 128 + the signal's number for a run a signal ended. A record that cannot
// be written is said, and leaves the exit status as it is.
void writeRecord(const QString& file, const CollectorRun& run, const QDateTime& started,
                 int exitStatus) {
    RunRecord record = run.record();
    record.started = started;
    record.ended = QDateTime::currentDateTimeUtc();
    record.exitStatus = exitStatus;
    record.meaning = runRecordMeaning(exitStatus);
    QString error;
    if (!writeRunRecord(file, runRecordText(record), &error))
        writeLine(stderr, QStringLiteral("WARNING: the run's record could not be written to ") +
                              file + QStringLiteral(": ") + error + QLatin1Char('.'));
}

} // namespace

int main(int argc, char** argv) {
    openClosedStandardFds();
    // A closed standard output or error (a reader that went away) must not
    // end the run: its output then goes nowhere.
    ::signal(SIGPIPE, SIG_IGN);
    // From here on a stop signal waits in the pipe until the event loop reads it.
    if (!catchStopSignals()) {
        writeLine(stderr, QStringLiteral("ERROR: cannot set up the signal handling."));
        return ExitInternal;
    }

    const QDateTime started = QDateTime::currentDateTimeUtc();
    QCoreApplication app(argc, argv);
    const ParsedOptions parsed = parseCollectorOptions(QCoreApplication::arguments().mid(1));
    if (parsed.options.help) {
        writeLine(stdout, collectorHelpText());
        return ExitDelivered;
    }
    if (parsed.options.version) {
        writeLine(stdout, QStringLiteral("ORBEL-ZEVRA-Collector-FULL " ORBEL_VERSION));
        return ExitDelivered;
    }
    if (!parsed.error.isEmpty()) {
        writeLine(stderr,
                  QStringLiteral("ERROR: ") + parsed.error + QStringLiteral(" (see --help)"));
        return ExitUsage;
    }

    CollectorEnvironment env;
    env.home = QDir::homePath();
    env.asRoot = geteuid() == 0;
    env.variables = QProcessEnvironment::systemEnvironment();
    env.hostName = QHostInfo::localHostName();
    QString switchError;
    const std::optional<ConnectToMap> connectTo =
        CollectorTestSwitches::connectTo(env.variables, &switchError);
    if (!connectTo) {
        writeLine(stderr, QStringLiteral("ERROR: ORBEL_ZEVRA_TEST_CONNECT_TO: ") + switchError);
        return ExitUsage;
    }
    env.connectTo = *connectTo;
    const auto orDefault = [](const QString& chosen, const QString& standard) {
        return chosen.isEmpty() ? standard : chosen;
    };
    env.browserOpener = orDefault(CollectorTestSwitches::browserOpener(env.variables),
                                  BrowserOpener::systemOpener());
    env.keychainTool = orDefault(CollectorTestSwitches::keychainTool(env.variables),
                                 Tools::forThisSystem().security);
    env.systemKeychain = orDefault(CollectorTestSwitches::systemKeychain(env.variables),
                                   Paths::make(env.root, env.home).systemKeychain);
    env.out = [](const QString& line) { writeLine(stdout, line); };
    env.err = [](const QString& line) { writeLine(stderr, line); };

    CollectorRun run(parsed.options, env);
    int status = ExitInternal;
    int stoppedBy = 0;
    QObject::connect(&run, &CollectorRun::finished, &app, [&](int code) {
        status = code;
        QCoreApplication::exit(code);
    });
    QSocketNotifier signalReader(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signalReader, &QSocketNotifier::activated, &run, [&] {
        unsigned char byte = 0;
        while (::read(signalPipe[0], &byte, 1) == 1) {
            if (stoppedBy == 0) {
                stoppedBy = byte;
                run.interrupt(signalName(byte));
            }
        }
    });
    QTimer::singleShot(0, &run, &CollectorRun::start);
    app.exec();
    if (!parsed.options.runRecord.isEmpty())
        writeRecord(parsed.options.runRecord, run, started,
                    stoppedBy != 0 ? 128 + stoppedBy : status);
    if (stoppedBy != 0)
        endBySignal(stoppedBy);
    if (lookupsInFlight()) {
        // A resolver that does not answer must not hold the process.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    return status;
}
