// Configuring this Mac from within the application: dialogs, then the two
// user-level files and the two keychain items.
#include "app/SetupWindowController.h"
#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "dialogs/PromptTexts.h"
#include "exec/KeychainCommands.h"
#include "platform/FileWrite.h"
#include "schedule/ScheduleArguments.h"
#include "sources/SourceRules.h"
#include "sources/SourceSettings.h"

#include <QPointer>

void SetupWindowController::promptForBasicsAndWrite(const QString& envPath,
                                                    const QString& configPath,
                                                    std::function<void(bool)> completion) {
    if (!confirmSetupIntro()) {
        completion(false);
        return;
    }
    const std::optional<QStringList> details = promptManyFields(
        clientDetailsTitle,
        QStringLiteral("Client ID must be the ORBEL-provided 3 or 4 character code. Enter how many "
                       "BIMcloud Basic, BIMcloud, and BIMcloud SaaS sources this Mac will monitor. "
                       "Use Update schedule anytime to add or remove monitored sources without "
                       "reinstalling the collector."),
        clientDetailsPlaceholders, std::nullopt, {});
    if (!details) {
        completion(false);
        return;
    }
    const QString client = details->value(0).toUpper();
    const QList<SourcePromptSpec> specs = sourcePromptSpecsFromDetails(*details);
    if (client.isEmpty() || specs.isEmpty()) {
        completion(false);
        return;
    }
    const std::optional<QList<MonitoredSource>> sources = promptMonitoredSources(specs, {});
    if (!sources || sources->isEmpty() || !confirmSourceSummary(*sources) ||
        !confirmReachabilityWarnings(localReachabilityWarnings(*sources))) {
        completion(false);
        return;
    }
    QString user = noLocalSourceUser;
    QString password = noLocalSourcePassword;
    if (hasLocalSource(*sources)) {
        const std::optional<Credentials> credentials =
            promptCredentialFields(credentialsTitle, credentialsUserPlaceholder,
                                   credentialsPasswordPlaceholder, credentialsNote);
        if (!credentials) {
            completion(false);
            return;
        }
        user = credentials->username;
        password = credentials->password;
    }
    std::optional<QString> token;
    promptPassword(
        tokenPromptTitle,
        QStringLiteral("Paste the ORBEL-issued collector token. It is stored in Keychain "
                       "and used to submit audit data to ORBEL over HTTPS."),
        [&token](std::optional<QString> value) { token = std::move(value); });
    if (!token || token->isEmpty()) {
        completion(false);
        return;
    }

    // Both files or neither: a saved settings file must never be left new beside
    // an old configuration file.
    QString error;
    if (!writeFilesAtomically(
            {FileToWrite{envPath, savedSettingsText(client, user, *sources).toUtf8()},
             FileToWrite{configPath, collectorConfigText(client, user, *sources).toUtf8()}},
            &error)) {
        appendOutput(QStringLiteral("ERROR: ") + error + QLatin1Char('\n'));
        completion(false);
        return;
    }

    QPointer<SetupWindowController> self(this);
    const QString tokenValue = *token;
    const QString tokenAccount = collectorKeychainAccount(client);
    const QString storeCommand = keychainStoreCommand(tools().securityInCommands());
    runShellCapture(
        storeCommand,
        [self, tokenAccount, tokenValue, completion, storeCommand](const QString&) {
            if (!self)
                return;
            self->runShellCapture(
                storeCommand, [completion](const QString&) { completion(true); },
                keychainStoreInput(tokenAccount, ingestKeychainService, tokenValue));
        },
        keychainStoreInput(bimcloudKeychainAccount(client), collectorKeychainService, password));
}
