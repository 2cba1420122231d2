// The quick TCP check of local sources before a configuration is written.
#include "app/SetupWindowController.h"
#include "sources/SourceRules.h"

#include <QProcess>

namespace {

// Names the program whose start failed, with the system's reason: Qt words
// it as "execvp: No such file or directory", which leaves the program out.
QString startFailureText(const QString& program, QString reason) {
    const qsizetype colon = reason.indexOf(QStringLiteral(": "));
    if (reason.startsWith(QStringLiteral("exec")) && colon > 0)
        reason = reason.mid(colon + 2);
    return program + QStringLiteral(": ") + reason;
}

// The probe tool reads a leading "-" as an option; a host or port taken from
// the user's input is never handed to it in that form.
bool looksLikeOption(const QString& value) {
    return value.startsWith(QLatin1Char('-'));
}

} // namespace

QStringList
SetupWindowController::localReachabilityWarnings(const QList<MonitoredSource>& sources) {
    QList<MonitoredSource> local;
    for (const MonitoredSource& source : sources)
        if (isLocalSourceType(source.sourceType))
            local.append(source);
    if (local.isEmpty())
        return {};

    appendOutput(QStringLiteral("Checking local BIMcloud source reachability...\n"));
    QStringList warnings;
    for (const MonitoredSource& source : local) {
        const std::optional<QString> host = hostForSource(source);
        const QString& port = source.port;
        if (!host || port.isEmpty() || port == QLatin1String("-")) {
            warnings.append(source.instanceCode +
                            QStringLiteral(": could not parse host or port from ") + source.url);
            continue;
        }
        const QString endpoint = *host + QLatin1Char(':') + port;
        const QString label =
            source.instanceCode == QLatin1String("-") ? endpoint : source.instanceCode;
        if (checkTcpConnectivity(*host, port)) {
            appendOutput(QStringLiteral("  OK ") + label + QLatin1Char(' ') + endpoint +
                         QLatin1Char('\n'));
        } else {
            appendOutput(QStringLiteral("  WARNING ") + label + QLatin1Char(' ') + endpoint +
                         QStringLiteral(" did not accept a quick TCP connection.\n"));
            warnings.append(label + QStringLiteral(": ") + endpoint);
        }
    }
    return warnings;
}

bool SetupWindowController::checkTcpConnectivity(const QString& host, const QString& port) {
    if (looksLikeOption(host) || looksLikeOption(port))
        return false;

    QProcess probe;
    probe.setProcessChannelMode(QProcess::SeparateChannels);
    // "--" ends the tool's options: whatever follows is the host and the port.
    probe.start(tools().netcat, {QStringLiteral("-G"), QStringLiteral("4"), QStringLiteral("-z"),
                                 QStringLiteral("--"), host, port});
    if (!probe.waitForStarted(-1)) {
        appendOutput(QStringLiteral("  WARNING: could not run reachability check: ") +
                     startFailureText(tools().netcat, probe.errorString()) + QLatin1Char('\n'));
        return false;
    }
    probe.waitForFinished(-1);
    return probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
}
