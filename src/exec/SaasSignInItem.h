#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

// The keychain item that keeps a BIMcloud SaaS tenant's sign-in (its refresh
// token) between runs: the collector keeps and reads it (login keychain for a
// user's runs, System keychain for the scheduled ones), and a full schedule
// setup hands the user's items over to the schedule helper, which keeps them
// in the System keychain. Both sides name the item the same way here.

// The item's service.
inline const QString saasSignInKeychainService = QStringLiteral("ORBEL ZEVRA SaaS Sign-in");

// The item's account for a tenant: "scheme://host" with ":port" only when the
// URL gives a port other than its scheme's default, lower case; empty for a
// URL without scheme or host. No path, no user name, no query.
QString saasSignInAccount(const QUrl& tenant);

// The longest refresh token an item holds.
constexpr qsizetype kMaxSaasSignInTokenBytes = 3072;

// Whether a token can be kept and read back as it is: 1 to
// kMaxSaasSignInTokenBytes bytes of visible ASCII (no space, no control
// character).
bool isKeepableSaasSignInToken(const QByteArray& token);
