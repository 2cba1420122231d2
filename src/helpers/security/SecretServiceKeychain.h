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
    // Removes the one item the query names, through the Secret Service's
    // D-Bus interface (secret-tool would clear every item whose attributes
    // include the query's, those of other applications among them).
    StoreResult remove(const ItemQuery& query, QString* error) override;
};
