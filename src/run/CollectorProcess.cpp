// Running the collector with its output streamed into the log.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "app/StatusTexts.h"
#include "exec/StreamedProcess.h"
#include "platform/FileWrite.h"
#include "platform/MainQueue.h"

#include <QDir>
#include <QProcessEnvironment>

void SetupWindowController::runCollector(const QString& bin, const QString& configPath,
                                         const QString& bimPw,
                                         const std::optional<QString>& collectorToken) {
    // Everything that touches the running process happens on the main thread.
    if (!isMainThread()) {
        runOnMainQueue(guard_.token(), [this, bin, configPath, bimPw, collectorToken] {
            runCollector(bin, configPath, bimPw, collectorToken);
        });
        return;
    }
    setStatus(status::running);
    appendOutput(QStringLiteral("→ ") + bin + QLatin1Char(' ') + configPath + QLatin1Char('\n'));

    QString config;
    const bool saas =
        readTextFile(configPath, &config) && config.contains(QLatin1String("\"bimcloud_saas\""));
    if (saas)
        appendOutput(QStringLiteral(
            "BIMcloud SaaS source detected; opening browser for Graphisoft ID login.\n"));

    ChildSpec spec;
    spec.program = bin;
    QStringList arguments = {configPath};
    if (saas) {
        const QString debugDir = paths().saasDebugDir;
        QDir().mkpath(debugDir);
        appendOutput(QStringLiteral("SaaS API discovery debug will be written to ") + debugDir +
                     QLatin1Char('\n'));
        arguments << QStringLiteral("--with-head") << QStringLiteral("--debug-dir") << debugDir;
    }
    spec.arguments = arguments;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("KELDRATH_CLIENT_BIMCLOUD_PASSWORD"), bimPw);
    if (collectorToken)
        env.insert(QStringLiteral("ORBEL_ZEVRA_COLLECTOR_TOKEN"), *collectorToken);
    else
        env.remove(QStringLiteral("ORBEL_ZEVRA_COLLECTOR_TOKEN"));
    if (saas) {
        env.insert(QStringLiteral("ORBEL_ZEVRA_SAAS_MANUAL_LOGIN"), QStringLiteral("1"));
        env.insert(QStringLiteral("ORBEL_ZEVRA_PREFER_SYSTEM_BROWSER"), QStringLiteral("1"));
    }
    spec.environment = env.toStringList();
    spec.input = ChildSpec::Input::Inherit;
    // It outlives Ctrl+C in the terminal that started the application.
    spec.ownSession = true;

    ProcessEndSteps steps;
    steps.ended = [this] { setRunningProcess(nullptr); };
    if (saas)
        steps.succeeded = [this] {
            appendOutput(
                QStringLiteral("BIMcloud SaaS authorization cached for scheduled runs when the "
                               "session remains valid.\n"));
        };
    // Nothing stops the collector when the application quits; it is not waited for either.
    setRunningProcess(startStreamedProcess(this, spec, flowEndingStreamHandlers(*this, steps)));
}
