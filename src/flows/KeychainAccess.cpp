// Looking secrets up in the keychains, and asking for one that is missing.
#include "app/SetupWindowController.h"
#include "dialogs/AlertInspection.h"
#include "exec/KeychainCommands.h"
#include "exec/SaasSignInItem.h"
#include "exec/SecretRules.h"
#include "exec/SecurityPasswordLine.h"
#include "platform/MainQueue.h"
#include "platform/TraceCategories.h"
#include "schedule/ScheduleArguments.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPointer>
#include <QWidget>

namespace {

// The developer traces of keychain access (orbel.keychain): which keychain was
// asked for which service and account, and what came of it. They name the
// keychain, the service and the account only: never a secret, never a command
// text (a store's carries the secret).

const QString loginKeychain = QStringLiteral("login keychain");

QString systemKeychainName(const QString& path) {
    return QStringLiteral("System keychain ") + path;
}

// A keychain tool that cannot start prints nothing, which would read as
// "not found" or as a finished store; the trace tells it apart.
void traceToolThatCannotStart(const Tools& tools) {
    if (!keychainTrace().isDebugEnabled())
        return;
    const QFileInfo tool(tools.security);
    if (!tool.isFile() || !tool.isExecutable())
        qCDebug(keychainTrace) << "keychain tool" << tools.security
                               << "is not an executable file; its command cannot start";
}

void traceLookup(const Tools& tools, const QString& keychain, const QString& service,
                 const QString& account) {
    traceToolThatCannotStart(tools);
    qCDebug(keychainTrace) << "asking the" << keychain << "for" << service << "of account"
                           << account;
}

void traceLookupResult(const QString& keychain, const QString& service, const QString& account,
                       bool found) {
    if (found)
        qCDebug(keychainTrace) << service << "of account" << account << "found in the" << keychain;
    else
        qCDebug(keychainTrace) << "no" << service << "of account" << account << "in the"
                               << keychain;
}

// The secret a lookup printed (empty when the keychain had none), traced.
QString lookedUp(const QString& keychain, const QString& service, const QString& account,
                 const QString& output) {
    QString secret =
        QString::fromUtf8(secretFromPasswordLine(output.toUtf8()).value_or(QByteArray())).trimmed();
    traceLookupResult(keychain, service, account, !secret.isEmpty());
    return secret;
}

void traceAskingUser(const QString& service, const QString& account) {
    qCDebug(keychainTrace) << "asking the user for" << service << "of account" << account;
}

void traceNotStored(const QString& service, const QString& account, const char* why) {
    qCDebug(keychainTrace) << service << "of account" << account << "not stored:" << why;
}

// The store's input is one command line the tool runs, or, for a secret that
// line cannot carry, a line the tool refuses (see keychainStoreInput).
void traceStore(const Tools& tools, const QString& service, const QString& account,
                const QByteArray& input) {
    if (!input.startsWith("add-generic-password ")) {
        traceNotStored(service, account, "the secret cannot cross one command line of the tool");
        return;
    }
    traceToolThatCannotStart(tools);
    qCDebug(keychainTrace) << "storing" << service << "of account" << account << "in the"
                           << loginKeychain;
}

void traceStoreEnded(const QString& service, const QString& account) {
    qCDebug(keychainTrace) << "store of" << service << "of account" << account
                           << "ended (the tool's answer is not read)";
}

} // namespace

std::optional<QString> SetupWindowController::readStoredPassword(const QString& service,
                                                                 const QString& account) {
    traceLookup(tools(), loginKeychain, service, account);
    const QString found = lookedUp(
        loginKeychain, service, account,
        runShellCaptureSync(keychainLookupCommand(tools().securityInCommands(), account, service)));
    if (!found.isEmpty())
        return found;
    const QString systemKeychain = systemKeychainName(paths().systemKeychain);
    traceLookup(tools(), systemKeychain, service, account);
    const QString system =
        lookedUp(systemKeychain, service, account,
                 runShellCaptureSync(systemKeychainLookupCommand(
                     tools().securityInCommands(), account, service, paths().systemKeychain)));
    if (!system.isEmpty())
        return system;
    return std::nullopt;
}

QList<SaasSignIn> SetupWindowController::readKeptSaasSignIns(const QStringList& accounts) {
    QList<SaasSignIn> found;
    for (const QString& account : accounts) {
        traceLookup(tools(), loginKeychain, saasSignInKeychainService, account);
        const QByteArray token =
            secretFromPasswordLine(
                runShellCaptureSync(keychainLookupCommand(tools().securityInCommands(), account,
                                                          saasSignInKeychainService))
                    .toUtf8())
                .value_or(QByteArray());
        const bool keepable = isKeepableSaasSignInToken(token);
        traceLookupResult(loginKeychain, saasSignInKeychainService, account, keepable);
        if (!token.isEmpty() && !keepable)
            qCDebug(keychainTrace)
                << "the item of account" << account
                << "holds no token the System keychain can keep; not handed over";
        if (keepable)
            found.append({account, token});
    }
    return found;
}

void SetupWindowController::getOrSetKeychainPassword(
    const QString& service, const QString& account, const QString& prompt,
    const std::function<void(std::optional<QString>)>& completion,
    const std::function<void()>& beforeAsking) {
    QPointer<SetupWindowController> self(this);
    const QString systemLookup = systemKeychainLookupCommand(tools().securityInCommands(), account,
                                                             service, paths().systemKeychain);

    const QString storeCommand = keychainStoreCommand(tools().securityInCommands());

    auto askAndStore = [self, service, account, prompt, completion, storeCommand, beforeAsking] {
        if (!self)
            return;
        if (beforeAsking)
            beforeAsking();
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
            traceNotStored(service, account, "cancelled, or nothing typed");
            completion(std::nullopt);
            return;
        }
        const SecretKind kind = service == ingestKeychainService ? SecretKind::CollectorToken
                                                                 : SecretKind::BimcloudPassword;
        if (const std::optional<Alert> notice = secretRefusal(kind, value)) {
            traceNotStored(service, account,
                           "the value holds a control character or is longer than 1024 bytes");
            self->alerts().runModal(*notice);
            completion(std::nullopt);
            return;
        }
        const QByteArray input = keychainStoreInput(account, service, value);
        traceStore(self->tools(), service, account, input);
        self->runShellCapture(
            storeCommand,
            [service, account, completion, value](const QString&) {
                traceStoreEnded(service, account);
                completion(value);
            },
            input);
    };

    const QString systemKeychain = systemKeychainName(paths().systemKeychain);
    auto afterSystemLookup = [self, service, account, systemKeychain, completion,
                              askAndStore](const QString& output) {
        if (!self)
            return;
        const QString secret = lookedUp(systemKeychain, service, account, output);
        if (!secret.isEmpty()) {
            self->appendOutput(QStringLiteral("Using stored system password (") + service +
                               QStringLiteral(").\n"));
            completion(secret);
            return;
        }
        traceAskingUser(service, account);
        runOnMainQueue(askAndStore);
    };

    traceLookup(tools(), loginKeychain, service, account);
    runShellCapture(keychainLookupCommand(tools().securityInCommands(), account, service),
                    [self, service, account, systemKeychain, systemLookup, completion,
                     afterSystemLookup](const QString& output) {
                        if (!self)
                            return;
                        const QString secret = lookedUp(loginKeychain, service, account, output);
                        if (!secret.isEmpty()) {
                            self->appendOutput(QStringLiteral("Using stored password (") + service +
                                               QStringLiteral(").\n"));
                            completion(secret);
                            return;
                        }
                        traceLookup(self->tools(), systemKeychain, service, account);
                        self->runShellCapture(systemLookup, afterSystemLookup);
                    });
}
