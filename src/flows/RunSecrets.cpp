// Reading the saved settings of a run and gathering its two secrets.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "config/CollectorConfig.h"
#include "exec/AdministratorCheck.h"
#include "exec/KeychainCommands.h"
#include "platform/FileRead.h"
#include "platform/StatusTexts.h"
#include "prompts/PromptTexts.h"
#include "run/RunSettings.h"
#include "sources/SourceSettings.h"

#include <QPointer>

#include <memory>

namespace {

// Lets the shell execute the saved settings and print eight of its variables.
// The shell gets the settings on its standard input, read here first from a
// regular file of a sane size only, so a FIFO or a device at the path can
// neither stall the run nor be opened by the shell. Each value is followed by a
// NUL, which no shell value can hold, so a value with a line break in it cannot
// shift the values after it.
const QString savedSettingsScript =
    QStringLiteral("set -euo pipefail\n"
                   "settings=''\n"
                   "IFS= read -r -d '' settings || true\n"
                   "eval \"$settings\" || true\n"
                   "printf '%s\\0' \"${SERVER_BASE_URL:-}\" \"${SERVER_PORT:-}\" "
                   "\"${BIMCLOUD_USER:-}\" \"${CLIENT_CODE:-}\" "
                   "\"${BIMCLOUD_KEYCHAIN_ACCOUNT:-}\" \"${DB_USER:-}\" "
                   "\"${COLLECTOR_KEYCHAIN_ACCOUNT:-}\" \"${INGEST_ENDPOINT:-}\"");

void readSavedSettings(SetupWindowController* controller, const QString& envPath,
                       std::function<void(const QString&)> completion) {
    controller->runShellCapture(savedSettingsScript, std::move(completion),
                                readRegularFile(envPath).value_or(QByteArray()));
}

// What the steps of a run pass along: the controller (held weakly, as the
// steps run from completions), the collector and its configuration, whether
// that is the machine-wide one, the accounts and, once known, the BIMcloud
// password; and whether the run has looked into why it asks for a secret.
struct RunContext {
    QPointer<SetupWindowController> controller;
    QString bin;
    QString configPath;
    bool machineWide = false;
    RunAccounts accounts;
    QString password;
    std::shared_ptr<bool> askingExplained = std::make_shared<bool>(false);
};

const QString systemKeychainNeedsAdministrator = QStringLiteral(
    "The System keychain needs an administrator; asking for the secrets of this run instead.\n");

// Runs before the run's first prompt for a secret. The machine-wide
// configuration keeps its secrets in the System keychain, which only an
// administrator can read: for a user who cannot get administrator rights the
// lookups there found nothing for that reason, and the log says so once.
std::function<void()> explainAsking(const RunContext& run) {
    return [controller = run.controller, machineWide = run.machineWide,
            explained = run.askingExplained] {
        if (!controller || !machineWide || *explained)
            return;
        *explained = true;
        if (checkAdministratorRights(controller->tools()) == AdministratorRights::Cannot)
            controller->appendOutput(systemKeychainNeedsAdministrator);
    };
}

// The last step: the collector token, then the collector.
void askTokenAndRun(const RunContext& run) {
    SetupWindowController& c = *run.controller;
    if (!configContainsHttpsIngest(run.configPath)) {
        reportFailure(c, QStringLiteral("ERROR: This config uses the retired "
                                        "direct-database route. HTTPS ingest is now "
                                        "the only supported path. Run 'Update schedule' "
                                        "once to migrate this Mac to the "
                                        "collector token.\n"));
        return;
    }
    c.getOrSetKeychainPassword(
        ingestKeychainService, run.accounts.tokenAccount, tokenPromptTitle,
        [run](const std::optional<QString>& token) {
            if (!run.controller)
                return;
            if (!token) {
                run.controller->setStatus(status::cancelled);
                return;
            }
            run.controller->runCollector(run.bin, run.configPath, run.password, token);
        },
        explainAsking(run));
}

// The BIMcloud password, only for a configuration with a local source.
void askPasswordThenToken(RunContext run) {
    SetupWindowController& c = *run.controller;
    if (!configContainsLocalSource(run.configPath)) {
        c.appendOutput(
            QStringLiteral("SaaS-only config: no local BIMcloud ZEVRA password required.\n"));
        run.password = noLocalSourcePassword;
        askTokenAndRun(run);
        return;
    }
    c.getOrSetKeychainPassword(
        collectorKeychainService, run.accounts.bimcloudAccount, QStringLiteral("BIMcloud password"),
        [run](std::optional<QString> password) mutable {
            if (!run.controller)
                return;
            if (!password) {
                run.controller->setStatus(status::cancelled);
                return;
            }
            run.password = *password;
            askTokenAndRun(run);
        },
        explainAsking(run));
}

} // namespace

void SetupWindowController::ensureSecretsAndRun(const QString& bin, const QString& envPath,
                                                const QString& configPath) {
    RunContext run;
    run.controller = this;
    run.bin = bin;
    run.configPath = configPath;
    run.machineWide = envPath == paths().machineSettingsEnv;
    readSavedSettings(this, envPath, [run](const QString& output) mutable {
        if (!run.controller)
            return;
        const RunSettingsReading reading = runAccountsFromSettingsOutput(output);
        if (!reading.accounts) {
            reportFailure(*run.controller, reading.error);
            return;
        }
        run.accounts = *reading.accounts;
        askPasswordThenToken(std::move(run));
    });
}
