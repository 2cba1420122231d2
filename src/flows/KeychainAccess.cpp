// Looking secrets up in the keychains, and asking for one that is missing.
#include "app/SetupWindowController.h"
#include "dialogs/AlertInspection.h"
#include "exec/KeychainCommands.h"
#include "exec/SaasSignInItem.h"
#include "exec/SecretRules.h"
#include "exec/SecurityPasswordLine.h"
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

namespace {

// What the steps of one secret's lookup pass along: the controller (held
// weakly, as the steps run from completions), the item, the prompt and what
// to call with the outcome.
struct SecretRequest {
    QPointer<SetupWindowController> controller;
    QString service;
    QString account;
    QString prompt;
    std::function<void(std::optional<QString>)> completion;
    std::function<void()> beforeAsking;
};

// The last step: the typed value stored in the login keychain, then handed on.
void storeTyped(const SecretRequest& request, const QString& value) {
    SetupWindowController& c = *request.controller;
    const QByteArray input = keychainStoreInput(request.account, request.service, value);
    traceStore(c.tools(), request.service, request.account, input);
    c.runShellCapture(
        keychainStoreCommand(c.tools().securityInCommands()),
        [service = request.service, account = request.account, completion = request.completion,
         value](const QString&) {
            traceStoreEnded(service, account);
            completion(value);
        },
        input);
}

// Neither keychain has the item: the user is asked for it, and a value the
// keychain tool can keep is stored.
void askAndStore(const SecretRequest& request) {
    SetupWindowController& c = *request.controller;
    traceAskingUser(request.service, request.account);
    if (request.beforeAsking)
        request.beforeAsking();
    QWidget accessory;
    accessory.setFixedSize(260, 22);
    auto* field = new QLineEdit(&accessory);
    field->setGeometry(0, 0, 260, 22);
    field->setEchoMode(QLineEdit::Password);
    Alert alert;
    alert.message = request.prompt;
    alert.accessory = &accessory;
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    const bool ok = c.alerts().runModal(alert) == 0;
    const QString value = field->text();
    if (!ok || value.isEmpty()) {
        traceNotStored(request.service, request.account, "cancelled, or nothing typed");
        request.completion(std::nullopt);
        return;
    }
    const SecretKind kind = request.service == ingestKeychainService ? SecretKind::CollectorToken
                                                                     : SecretKind::BimcloudPassword;
    if (const std::optional<Alert> notice = secretRefusal(kind, value)) {
        traceNotStored(request.service, request.account,
                       "the value holds a control character or is longer than 1024 bytes");
        c.alerts().runModal(*notice);
        request.completion(std::nullopt);
        return;
    }
    storeTyped(request, value);
}

// Second, the System keychain; the user is asked when it has nothing either.
void lookInSystemKeychain(const SecretRequest& request) {
    SetupWindowController& c = *request.controller;
    const QString systemKeychain = systemKeychainName(c.paths().systemKeychain);
    traceLookup(c.tools(), systemKeychain, request.service, request.account);
    c.runShellCapture(systemKeychainLookupCommand(c.tools().securityInCommands(), request.account,
                                                  request.service, c.paths().systemKeychain),
                      [request, systemKeychain](const QString& output) {
                          if (!request.controller)
                              return;
                          const QString secret =
                              lookedUp(systemKeychain, request.service, request.account, output);
                          if (secret.isEmpty()) {
                              askAndStore(request);
                              return;
                          }
                          request.controller->appendOutput(
                              QStringLiteral("Using stored system password (") + request.service +
                              QStringLiteral(").\n"));
                          request.completion(secret);
                      });
}

// First, the user's login keychain.
void lookInLoginKeychain(const SecretRequest& request) {
    SetupWindowController& c = *request.controller;
    traceLookup(c.tools(), loginKeychain, request.service, request.account);
    c.runShellCapture(
        keychainLookupCommand(c.tools().securityInCommands(), request.account, request.service),
        [request](const QString& output) {
            if (!request.controller)
                return;
            const QString secret =
                lookedUp(loginKeychain, request.service, request.account, output);
            if (secret.isEmpty()) {
                lookInSystemKeychain(request);
                return;
            }
            request.controller->appendOutput(QStringLiteral("Using stored password (") +
                                             request.service + QStringLiteral(").\n"));
            request.completion(secret);
        });
}

} // namespace

void SetupWindowController::getOrSetKeychainPassword(
    const QString& service, const QString& account, const QString& prompt,
    const std::function<void(std::optional<QString>)>& completion,
    const std::function<void()>& beforeAsking) {
    lookInLoginKeychain({this, service, account, prompt, completion, beforeAsking});
}
