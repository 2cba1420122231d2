#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// What the keychain tool asks of a store of generic-password items.
struct ItemQuery {
    std::optional<QString> account; // none matches every account
    std::optional<QString> service; // none matches every service
};

enum class StoreResult { Ok, NotFound, AlreadyExists, Failed };

class KeychainStore {
  public:
    virtual ~KeychainStore() = default;

    // The secret of the first matching item.
    virtual StoreResult find(const ItemQuery& query, QByteArray* secret, QString* error) = 0;
    // Creates the item; with replace, an existing item gets the new secret.
    virtual StoreResult add(const QString& account, const QString& service,
                            const QByteArray& secret, bool replace, QString* error) = 0;
    // Removes the first matching item.
    virtual StoreResult remove(const ItemQuery& query, QString* error) = 0;
};
