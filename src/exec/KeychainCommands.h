#pragma once

#include <QString>

// The `security` command lines that read and store generic-password items.
// Data words go through shellQuote; the secret of a store never appears in
// the command text: it is handed to the tool on standard input.
QString keychainLookupCommand(const QString& account, const QString& service);
QString systemKeychainLookupCommand(const QString& account, const QString& service,
                                    const QString& systemKeychainPath);
QString keychainStoreCommand(const QString& account, const QString& service);

// What a store writes to the command's standard input for a secret.
QByteArray keychainStoreInput(const QString& secret);

// The keychain services of the two secrets.
inline const QString collectorKeychainService = QStringLiteral("ORBEL ZEVRA Collector"); // BIMcloud password
inline const QString ingestKeychainService = QStringLiteral("ORBEL ZEVRA Ingest");       // collector token
