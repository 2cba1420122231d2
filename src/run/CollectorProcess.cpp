// Running the collector with its output streamed into the log.
#include "app/SetupWindowController.h"
#include "platform/FileWrite.h"
#include "platform/MainQueue.h"
#include "platform/Utf8StreamDecoder.h"

#include <QDir>
#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>
#include <memory>

void SetupWindowController::runCollector(const QString& bin, const QString& configPath,
                                         const QString& bimPw,
                                         const std::optional<QString>& collectorToken) {
    // Everything that touches the running process happens on the main thread.
    if (!isMainThread()) {
        QPointer<SetupWindowController> self(this);
        runOnMainQueue([self, bin, configPath, bimPw, collectorToken] {
            if (self)
                self->runCollector(bin, configPath, bimPw, collectorToken);
        });
        return;
    }
    setStatus(QStringLiteral("Running…"));
    appendOutput(QStringLiteral("→ ") + bin + QLatin1Char(' ') + configPath + QLatin1Char('\n'));

    QString config;
    const bool saas = readTextFile(configPath, &config) &&
                      config.contains(QLatin1String("\"bimcloud_saas\""));
    if (saas)
        appendOutput(QStringLiteral(
            "BIMcloud SaaS source detected; opening browser for Graphisoft ID login.\n"));

    auto* process = new QProcess(this);
    process->setProgram(bin);
    QStringList arguments = {configPath};
    if (saas) {
        const QString debugDir = paths().saasDebugDir;
        QDir().mkpath(debugDir);
        appendOutput(QStringLiteral("SaaS API discovery debug will be written to ") + debugDir +
                     QLatin1Char('\n'));
        arguments << QStringLiteral("--with-head") << QStringLiteral("--debug-dir") << debugDir;
    }
    process->setArguments(arguments);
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
    process->setProcessEnvironment(env);
    process->setInputChannelMode(QProcess::ForwardedInputChannel);

    auto outDecoder = std::make_shared<Utf8StreamDecoder>();
    auto errDecoder = std::make_shared<Utf8StreamDecoder>();
    auto show = [this](const QString& text) {
        if (!text.isEmpty())
            appendOutput(text);
    };
    auto drainOut = [process, outDecoder, show] { show(outDecoder->decode(process->readAllStandardOutput())); };
    auto drainErr = [process, errDecoder, show] { show(errDecoder->decode(process->readAllStandardError())); };
    connect(process, &QProcess::readyReadStandardOutput, this, drainOut);
    connect(process, &QProcess::readyReadStandardError, this, drainErr);
    connect(process, &QProcess::finished, this,
            [this, process, saas, drainOut, drainErr, outDecoder, errDecoder,
             show](int exitCode, QProcess::ExitStatus exitStatus) {
                drainOut();
                drainErr();
                show(outDecoder->finish());
                show(errDecoder->finish());
                setRunningProcess(nullptr);
                const int code = exitStatus == QProcess::NormalExit ? exitCode : 128 + exitCode;
                if (code != 0) {
                    setStatus(QStringLiteral("Failed."));
                    appendOutput(QStringLiteral("Exit code: %1\n").arg(code));
                } else {
                    setStatus(QStringLiteral("Done."));
                    if (saas)
                        appendOutput(QStringLiteral("BIMcloud SaaS authorization cached for scheduled "
                                                    "runs when the session remains valid.\n"));
                }
                process->deleteLater();
            });
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        setRunningProcess(nullptr);
        setStatus(QStringLiteral("Failed."));
        appendOutput(QStringLiteral("ERROR: ") + process->errorString() + QLatin1Char('\n'));
        process->deleteLater();
    });
    setRunningProcess(process);
    process->start();
}
