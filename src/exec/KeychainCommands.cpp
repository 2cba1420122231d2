#include "exec/KeychainCommands.h"

#include "exec/ShellQuote.h"

#include <QRegularExpression>

namespace {

// A fixed path is written as it is when it is a plain path, and quoted otherwise.
QString pathWord(const QString& path) {
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9/._-]+$"));
    return plain.match(path).hasMatch() ? path : shellQuote(path);
}

} // namespace

QString keychainLookupCommand(const QString& account, const QString& service) {
    return QStringLiteral("security find-generic-password -a ") + shellQuote(account) +
           QStringLiteral(" -s ") + shellQuote(service) + QStringLiteral(" -w 2>/dev/null || true");
}

QString systemKeychainLookupCommand(const QString& account, const QString& service,
                                    const QString& systemKeychainPath) {
    return QStringLiteral("security find-generic-password -a ") + shellQuote(account) +
           QStringLiteral(" -s ") + shellQuote(service) + QStringLiteral(" -w ") +
           pathWord(systemKeychainPath) + QStringLiteral(" 2>/dev/null || true");
}

QString keychainStoreCommand(const QString& account, const QString& service) {
    return QStringLiteral("security add-generic-password -U -a ") + shellQuote(account) +
           QStringLiteral(" -s ") + shellQuote(service) +
           QStringLiteral(" -w >/dev/null 2>&1 || true");
}

QByteArray keychainStoreInput(const QString& secret) {
    // The tool takes the secret as one line: everything up to a final line feed.
    return secret.toUtf8() + '\n';
}
