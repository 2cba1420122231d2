#include "exec/SaasSignInItem.h"

#include <algorithm>

QString saasSignInAccount(const QUrl& tenant) {
    const QString scheme = tenant.scheme().toLower();
    const QString host = tenant.host(QUrl::FullyEncoded).toLower();
    if (scheme.isEmpty() || host.isEmpty())
        return {};
    const bool defaultPort = tenant.port() < 0 ||
                             (scheme == QLatin1String("https") && tenant.port() == 443) ||
                             (scheme == QLatin1String("http") && tenant.port() == 80);
    const QString hostPart =
        host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    QString account = scheme + QStringLiteral("://") + hostPart;
    if (!defaultPort)
        account += QLatin1Char(':') + QString::number(tenant.port());
    return account;
}

bool isKeepableSaasSignInToken(const QByteArray& token) {
    return !token.isEmpty() && token.size() <= kMaxSaasSignInTokenBytes &&
           std::all_of(token.cbegin(), token.cend(), [](char c) { return c > ' ' && c < 0x7f; });
}
