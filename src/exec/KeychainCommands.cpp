#include "exec/KeychainCommands.h"

#include "exec/SecretRules.h"
#include "exec/SecurityPasswordLine.h"
#include "platform/ShellQuote.h"

#include <QRegularExpression>

namespace {

// A fixed path is written as it is when it is a plain path, and quoted otherwise.
QString pathWord(const QString& path) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._-]+$"));
    return plain.match(path).hasMatch() ? path : shellQuote(path);
}

// The tool reads at most this many bytes as one line; the rest of a longer
// line would run as a command of its own.
constexpr qsizetype kMaxInteractiveLineBytes = 4095;

} // namespace

QString keychainLookupCommand(const QString& tool, const QString& account, const QString& service) {
    return systemKeychainLookupCommand(tool, account, service, loginKeychainName);
}

QString systemKeychainLookupCommand(const QString& tool, const QString& account,
                                    const QString& service, const QString& systemKeychainPath) {
    return tool + QStringLiteral(" find-generic-password -a ") + shellQuote(account) +
           QStringLiteral(" -s ") + shellQuote(service) + QStringLiteral(" -g ") +
           pathWord(systemKeychainPath) + QStringLiteral(" 2>&1 >/dev/null || true");
}

QString keychainStoreCommand(const QString& tool) {
    return tool + QStringLiteral(" -i >/dev/null 2>&1 || true");
}

QByteArray securityInteractiveWord(const QString& text) {
    QByteArray word = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '\\' || c == '"')
            word.append('\\');
        word.append(c);
    }
    return word + '"';
}

QByteArray keychainStoreInput(const QString& account, const QString& service,
                              const QString& secret) {
    const QByteArray line = "add-generic-password -U -a " + securityInteractiveWord(account) +
                            " -s " + securityInteractiveWord(service) + " -w " +
                            securityInteractiveWord(secret);
    if (!secretFitsKeychain(secret) || !secretFitsKeychain(account) ||
        !secretFitsKeychain(service) || line.size() > kMaxInteractiveLineBytes)
        return QByteArrayLiteral("secret-not-stored-it-cannot-cross-one-command-line\n");
    return line + '\n';
}
