// Looking secrets up in the keychains, and asking for one that is missing.
#include "app/SetupWindowController.h"
#include "exec/KeychainCommands.h"
#include "platform/AlertInspection.h"
#include "platform/MainQueue.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

std::optional<QString> SetupWindowController::readStoredPassword(const QString& service,
                                                                 const QString& account) {
    const QString found =
        runShellCaptureSync(keychainLookupCommand(tools().securityInCommands(), account, service))
            .trimmed();
    if (!found.isEmpty())
        return found;
    const QString system =
        runShellCaptureSync(systemKeychainLookupCommand(tools().securityInCommands(), account,
                                                        service, paths().systemKeychain))
            .trimmed();
    if (!system.isEmpty())
        return system;
    return std::nullopt;
}

void SetupWindowController::getOrSetKeychainPassword(
    const QString& service, const QString& account, const QString& prompt,
    const std::function<void(std::optional<QString>)>& completion) {
    QPointer<SetupWindowController> self(this);
    const QString systemLookup = systemKeychainLookupCommand(tools().securityInCommands(), account,
                                                             service, paths().systemKeychain);

    const QString storeCommand = keychainStoreCommand(tools().securityInCommands());

    auto askAndStore = [self, service, account, prompt, completion, storeCommand] {
        if (!self)
            return;
        QWidget accessory;
        accessory.setFixedSize(260, 22);
        auto* field = new QLineEdit(&accessory);
        field->setGeometry(0, 0, 260, 22);
        field->setEchoMode(QLineEdit::Password);
        Alert alert;
        alert.message = prompt;
        alert.accessory = &accessory;
        alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
        const bool ok = self->alerts().runModal(alert) == 0;
        const QString value = field->text();
        if (!ok || value.isEmpty()) {
            completion(std::nullopt);
            return;
        }
        if (const std::optional<Alert> notice = secretLineBreakNotice(value)) {
            self->alerts().runModal(*notice);
            completion(std::nullopt);
            return;
        }
        self->runShellCapture(
            storeCommand, [completion, value](const QString&) { completion(value); },
            keychainStoreInput(account, service, value));
    };

    auto afterSystemLookup = [self, service, completion, askAndStore](const QString& output) {
        if (!self)
            return;
        const QString secret = output.trimmed();
        if (!secret.isEmpty()) {
            self->appendOutput(QStringLiteral("Using stored system password (") + service +
                               QStringLiteral(").\n"));
            completion(secret);
            return;
        }
        runOnMainQueue(askAndStore);
    };

    runShellCapture(
        keychainLookupCommand(tools().securityInCommands(), account, service),
        [self, service, systemLookup, completion, afterSystemLookup](const QString& output) {
            if (!self)
                return;
            const QString secret = output.trimmed();
            if (!secret.isEmpty()) {
                self->appendOutput(QStringLiteral("Using stored password (") + service +
                                   QStringLiteral(").\n"));
                completion(secret);
                return;
            }
            self->runShellCapture(systemLookup, afterSystemLookup);
        });
}
