// ORBEL-ZEVRA-Collector-FULL CONFIG [options]: audits the monitored sources of
// CONFIG from this machine and delivers the audit to the ingest endpoint.
#include "collector/CollectorOptions.h"
#include "collector/CollectorRun.h"
#include "collector/ExitCodes.h"
#include "collector/HostLookup.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostInfo>
#include <QTimer>
#include <cstdio>
#include <unistd.h>

namespace {

void writeLine(FILE* stream, const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

} // namespace

int main(int argc, char** argv) {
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
    env.out = [](const QString& line) { writeLine(stdout, line); };
    env.err = [](const QString& line) { writeLine(stderr, line); };

    CollectorRun run(parsed.options, env);
    int status = ExitInternal;
    QObject::connect(&run, &CollectorRun::finished, &app, [&](int code) {
        status = code;
        QCoreApplication::exit(code);
    });
    QTimer::singleShot(0, &run, &CollectorRun::start);
    app.exec();
    if (lookupsInFlight()) {
        // A resolver that does not answer must not hold the process.
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(status);
    }
    return status;
}
