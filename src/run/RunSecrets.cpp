// Reading the saved settings of a run and gathering its two secrets.
#include "app/SetupWindowController.h"
#include "config/CollectorConfig.h"
#include "dialogs/PromptTexts.h"
#include "exec/KeychainCommands.h"
#include "exec/ShellQuote.h"
#include "sources/SourceSettings.h"

#include <QPointer>
#include <QRegularExpression>

namespace {

// Lets the shell execute the saved settings file and print eight of its
// variables, one per line.
QString savedSettingsScript(const QString& envPath) {
    return QStringLiteral("set -euo pipefail\nsource ") + shellQuote(envPath) +
           QStringLiteral(" || true\n"
                          "echo \"${SERVER_BASE_URL:-}\"\n"
                          "echo \"${SERVER_PORT:-}\"\n"
                          "echo \"${BIMCLOUD_USER:-}\"\n"
                          "echo \"${CLIENT_CODE:-}\"\n"
                          "echo \"${BIMCLOUD_KEYCHAIN_ACCOUNT:-}\"\n"
                          "echo \"${DB_USER:-}\"\n"
                          "echo \"${COLLECTOR_KEYCHAIN_ACCOUNT:-}\"\n"
                          "echo \"${INGEST_ENDPOINT:-}\"");
}

} // namespace

void SetupWindowController::ensureSecretsAndRun(const QString& bin, const QString& envPath,
                                                const QString& configPath) {
    QPointer<SetupWindowController> self(this);
    runShellCapture(savedSettingsScript(envPath), [self, bin, configPath](const QString& output) {
        if (!self)
            return;
        static const QRegularExpression lineBreak(QStringLiteral("\r\n|[\n\r\u2028\u2029]"));
        const QStringList pieces = output.split(lineBreak);
        if (pieces.size() < 5) {
            self->setStatus(QStringLiteral("Failed."));
            self->appendOutput(QStringLiteral("ERROR: Could not read saved settings.\n"));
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
            self->setStatus(QStringLiteral("Failed."));
            self->appendOutput(QStringLiteral(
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
                self->setStatus(QStringLiteral("Failed."));
                self->appendOutput(QStringLiteral("ERROR: This config uses the retired "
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
                        self->setStatus(QStringLiteral("Cancelled."));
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
                                               self->setStatus(QStringLiteral("Cancelled."));
                                               return;
                                           }
                                           withPassword(*password);
                                       });
    });
}
