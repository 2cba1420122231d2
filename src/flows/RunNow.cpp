// "Run now": choose the configuration, make sure the collector is there, and
// configure this Mac first when nothing is saved.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "platform/StatusTexts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

// Refuses with a beep while another process is running, then shows the log and picks the
// configuration to run: the machine-wide pair when both of its files exist, otherwise the user's
// pair.
void SetupWindowController::runNowInApp() {
    if (runningProcess()) {
        beep();
        return;
    }
    setStatus(status::preparing);
    if (!logsVisible())
        toggleLogs();
    appendOutput(QStringLiteral("=== Run now ===\n"));

    const Paths& p = paths();
    // Both machine files must exist; with only one of them the user's settings and configuration
    // are used instead.
    const bool machineWide =
        QFile::exists(p.machineSettingsEnv) && QFile::exists(p.machineConfigJson);
    QString envPath = machineWide ? p.machineSettingsEnv : p.userSettingsEnv;
    QString configPath = machineWide ? p.machineConfigJson : p.userConfigJson;

    // The user's folder is created before any check or prompt, so a failure here stops the run
    // before the collector check or any dialog.
    if (!QDir().mkpath(p.userConfigDir)) {
        reportFailure(*this, QStringLiteral("ERROR: Could not create the folder \"") +
                                 p.userConfigDir + QStringLiteral("\".\n"));
        return;
    }
    const QFileInfo collector(p.collectorBin);
    // The collector must be a regular file that is executable; a folder or a non-executable file
    // at the path fails the run here, before anything is asked.
    if (!collector.isFile() || !collector.isExecutable()) {
        reportFailure(*this, QStringLiteral("ERROR: Collector binary missing: ") + p.collectorBin +
                                 QLatin1Char('\n'));
        return;
    }

    // The choice is asked only when the machine-wide pair is not in use and the user's pair is
    // complete.
    if (!machineWide && QFile::exists(p.userSettingsEnv) && QFile::exists(p.userConfigJson)) {
        Alert alert;
        alert.message = QStringLiteral("Saved collector configuration found");
        alert.informative = QStringLiteral(
            "Run with the saved configuration, or reconfigure this Mac before running.");
        alert.buttons = {QStringLiteral("Run Saved"), QStringLiteral("Reconfigure"),
                         QStringLiteral("Cancel")};
        const std::optional<int> choice = alerts().runModal(alert);
        // Button 0 runs the saved pair, and button 1 deletes both files so the existence check
        // below fails and setup follows; Cancel or no answer (an empty optional is never 0) ends
        // as cancelled.
        if (choice == 1) {
            QFile::remove(p.userSettingsEnv);
            QFile::remove(p.userConfigJson);
            appendOutput(QStringLiteral("Discarded saved user configuration; starting setup.\n"));
        } else if (choice != 0) {
            setStatus(status::cancelled);
            return;
        }
    }

    // For the machine-wide pair this always holds, as both files were checked above.
    if (QFile::exists(envPath) && QFile::exists(configPath)) {
        ensureSecretsAndRun(p.collectorBin, envPath, configPath);
        return;
    }
    // The setup completion may run after this window is gone, so the controller is held weakly and
    // checked first.
    QPointer<SetupWindowController> self(this);
    const QString bin = p.collectorBin;
    // Setup always writes the user's pair, so the run that follows uses those paths.
    envPath = p.userSettingsEnv;
    configPath = p.userConfigJson;
    promptForBasicsAndWrite(
        envPath, configPath, [self, bin, envPath, configPath](BasicsOutcome outcome) {
            if (!self)
                return;
            // Written goes on to the secrets; Failed shows as failed and any other outcome as
            // cancelled.
            if (outcome == BasicsOutcome::Written)
                self->ensureSecretsAndRun(bin, envPath, configPath);
            else
                self->setStatus(outcome == BasicsOutcome::Failed ? status::failed
                                                                 : status::cancelled);
        });
}
