// Configuring this Mac from within the application: dialogs, then the two
// user-level files and the two keychain items.
#include "app/SetupWindowController.h"
#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "exec/KeychainCommands.h"
#include "exec/SecretRules.h"
#include "flows/ConfigurationChain.h"
#include "platform/FileWrite.h"

#include <QPointer>

void SetupWindowController::promptForBasicsAndWrite(
    const QString& envPath, const QString& configPath,
    const std::function<void(BasicsOutcome)>& completion) {
    // The chain runs without the schedule step, and with no existing sources the form starts
    // blank.
    ChainOptions options;
    options.detailsText =
        QStringLiteral("Client ID must be the ORBEL-provided 3 or 4 character code. Enter how many "
                       "BIMcloud Basic, BIMcloud, and BIMcloud SaaS sources this Mac will monitor. "
                       "Use Update schedule anytime to add or remove monitored sources without "
                       "reinstalling the collector.");
    options.tokenText =
        QStringLiteral("Paste the ORBEL-issued collector token. It is stored in Keychain "
                       "and used to submit audit data to ORBEL over HTTPS.");
    const std::optional<GatheredConfiguration> gathered =
        gatherConfiguration(*this, options).configuration;
    // Only the configuration is read, so both a cancel and missing details end as Cancelled.
    if (!gathered) {
        completion(BasicsOutcome::Cancelled);
        return;
    }
    // A secret the keychain tools cannot take is refused before anything is written.
    for (const auto& [kind, secret] : {std::pair{SecretKind::BimcloudPassword, &gathered->password},
                                       std::pair{SecretKind::CollectorToken, &gathered->token}}) {
        // The password is checked first, then the token, including the placeholder password when
        // there is no local source. The first refusal is shown and nothing is written.
        if (const std::optional<Alert> notice = secretRefusal(kind, *secret)) {
            alerts().runModal(*notice);
            completion(BasicsOutcome::Failed);
            return;
        }
    }
    const QString& client = gathered->client;
    const QString& password = gathered->password;

    // Both files or neither: a saved settings file must never be left new beside
    // an old configuration file.
    QString error;
    // On failure the error is appended to the output and no keychain item is touched.
    if (!writeFilesAtomically(
            {FileToWrite{envPath,
                         savedSettingsText(client, gathered->user, gathered->sources).toUtf8()},
             FileToWrite{configPath,
                         collectorConfigText(client, gathered->user, gathered->sources).toUtf8()}},
            &error)) {
        appendOutput(QStringLiteral("ERROR: ") + error + QLatin1Char('\n'));
        completion(BasicsOutcome::Failed);
        return;
    }

    // The token store runs from the password store's completion. It is skipped, and completion is
    // never called, if the controller is gone by then.
    QPointer<SetupWindowController> self(this);
    const QString tokenValue = gathered->token;
    const QString tokenAccount = collectorKeychainAccount(client);
    // The same store command serves both items and only the input differs. The password goes under
    // collectorKeychainService, then the token under ingestKeychainService. Written is reported
    // without reading the tool's output.
    const QString storeCommand = keychainStoreCommand(tools().securityInCommands());
    runShellCapture(
        storeCommand,
        [self, tokenAccount, tokenValue, completion, storeCommand](const QString&) {
            if (!self)
                return;
            self->runShellCapture(
                storeCommand, [completion](const QString&) { completion(BasicsOutcome::Written); },
                keychainStoreInput(tokenAccount, ingestKeychainService, tokenValue));
        },
        keychainStoreInput(bimcloudKeychainAccount(client), collectorKeychainService, password));
}
