#pragma once

#include "KeychainStore.h"

// The login keychain of a Linux desktop: the Secret Service (GNOME Keyring,
// KWallet), reached through libsecret's secret-tool. An item is the pair of
// attributes service=SERVICE account=ACCOUNT; the secret reaches secret-tool
// on its standard input, never in its arguments.
class SecretServiceKeychain : public KeychainStore {
  public:
    StoreResult find(const ItemQuery& query, QByteArray* secret, QString* error) override;
    StoreResult add(const QString& account, const QString& service, const QByteArray& secret,
                    bool replace, QString* error) override;
    // Removes every matching item (secret-tool clears all matches at once).
    StoreResult remove(const ItemQuery& query, QString* error) override;
};
