#pragma once

#include "KeychainStore.h"

// A keychain kept in one JSON file that only its owner may read or write
// (mode 0600; root's for the System keychain). Changes are made under a lock
// file and written atomically, so an interrupted or concurrent write never
// leaves a half-written keychain or loses another writer's item.
//
//   {"items": [{"service": "...", "account": "...", "secret_base64": "..."}]}
//
// The secret is kept as Base64 only so that any bytes survive; the file's
// protection is its owner and mode, as with the system's own credential files.
class FileKeychain : public KeychainStore {
  public:
    explicit FileKeychain(QString path) : path_(std::move(path)) {}

    StoreResult find(const ItemQuery& query, QByteArray* secret, QString* error) override;
    StoreResult add(const QString& account, const QString& service, const QByteArray& secret,
                    bool replace, QString* error) override;
    StoreResult remove(const ItemQuery& query, QString* error) override;

  private:
    QString path_;
};
