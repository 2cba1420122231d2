// Reading the saved settings of a run and gathering its two secrets.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "app/StatusTexts.h"
#include "config/CollectorConfig.h"
#include "dialogs/PromptTexts.h"
#include "exec/KeychainCommands.h"
#include "platform/FileRead.h"
#include "sources/SourceSettings.h"

#include <QPointer>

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

} // namespace

void SetupWindowController::ensureSecretsAndRun(const QString& bin, const QString& envPath,
                                                const QString& configPath) {
    QPointer<SetupWindowController> self(this);
    readSavedSettings(this, envPath, [self, bin, configPath](const QString& output) {
        if (!self)
            return;
        const QStringList pieces = output.split(QChar(0));
        if (pieces.size() < 5) {
            reportFailure(*self, QStringLiteral("ERROR: Could not read saved settings.\n"));
            return;
        }
        const QString baseUrl = pieces[0].trimmed();
        const QString port = pieces[1].trimmed();
        const QString user = pieces[2].trimmed();
        const QString client = pieces[3].trimmed();
        const QString bimcloudAccountSaved = pieces[4].trimmed();
        const QString tokenAccountSaved = pieces.size() >= 7 ? pieces[6].trimmed() : QString();
        const bool local = configContainsLocalSource(configPath);
        if (baseUrl.isEmpty() || port.isEmpty() || user.isEmpty() || client.isEmpty()) {
            reportFailure(
                *self,
                QStringLiteral(
                    "ERROR: Saved settings are incomplete. Re-run Setup scheduled (FULL) once.\n"));
            return;
        }
        const QString bimcloudAccount =
            !bimcloudAccountSaved.isEmpty()
                ? bimcloudAccountSaved
                : user + QLatin1Char('@') + baseUrl + QLatin1Char(':') + port;
        const QString tokenAccount = !tokenAccountSaved.isEmpty()
                                         ? tokenAccountSaved
                                         : client + QStringLiteral("@orbel-zevra-ingest");

        auto withPassword = [self, bin, configPath, tokenAccount](const QString& password) {
            if (!self)
                return;
            if (!configContainsHttpsIngest(configPath)) {
                reportFailure(*self,
                              QStringLiteral("ERROR: This config uses the retired "
                                             "direct-database route. HTTPS ingest is now "
                                             "the only supported path. Run 'Update schedule' "
                                             "once to migrate this Mac to the "
                                             "collector token.\n"));
                return;
            }
            self->getOrSetKeychainPassword(
                ingestKeychainService, tokenAccount, tokenPromptTitle,
                [self, bin, configPath, password](std::optional<QString> token) {
                    if (!self)
                        return;
                    if (!token) {
                        self->setStatus(status::cancelled);
                        return;
                    }
                    self->runCollector(bin, configPath, password, token);
                });
        };

        if (!local) {
            self->appendOutput(
                QStringLiteral("SaaS-only config: no local BIMcloud ZEVRA password required.\n"));
            withPassword(noLocalSourcePassword);
            return;
        }
        self->getOrSetKeychainPassword(collectorKeychainService, bimcloudAccount,
                                       QStringLiteral("BIMcloud password"),
                                       [self, withPassword](std::optional<QString> password) {
                                           if (!self)
                                               return;
                                           if (!password) {
                                               self->setStatus(status::cancelled);
                                               return;
                                           }
                                           withPassword(*password);
                                       });
    });
}
