#include "exec/SecretRules.h"

bool secretFitsKeychain(const QString& secret) {
    for (const QChar c : secret)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    return secret.toUtf8().size() <= maxSecretBytes;
}

Alert secretNotAcceptedNotice(SecretKind kind) {
    const bool password = kind == SecretKind::BimcloudPassword;
    Alert notice;
    notice.style = AlertStyle::Warning;
    notice.message = password ? QStringLiteral("BIMcloud password not accepted")
                              : QStringLiteral("Collector token not accepted");
    notice.informative =
        (password ? QStringLiteral("The BIMcloud password")
                  : QStringLiteral("The collector token")) +
        QStringLiteral(" holds a tab, a line break or another control character, or is longer "
                       "than 1024 bytes, so it cannot be stored in the keychain. Nothing was "
                       "changed.");
    notice.buttons = {QStringLiteral("OK")};
    return notice;
}

std::optional<Alert> secretRefusal(SecretKind kind, const QString& secret) {
    if (secretFitsKeychain(secret))
        return std::nullopt;
    return secretNotAcceptedNotice(kind);
}
