#pragma once

#include "ProductMachine.h"

#include <QMap>

// Every file below the machine's root with its bytes (a symbolic link by its
// target, a folder as "folder"; FIFOs and devices as "special").
QMap<QString, QByteArray> snapshotOf(const QString& folder);

// The files and folders of the product still below the root, apart from the
// System keychain file and its folder (they stay: they may hold others' items).
QStringList productEntriesLeft(const ProductMachine& machine);

// The helper's temporary files and its setup journal still below the root.
QStringList temporariesLeft(const ProductMachine& machine);

// The product's two keychain services that still have an item of any account.
QStringList productServicesLeft(const ProductMachine& machine);

// The owner and permission bits of PATH itself (a link is not followed), or -1s.
struct OwnerMode {
    long long uid = -1;
    int mode = -1;
};
OwnerMode ownerModeOf(const QString& path);

// The full setup the tests start from, and a second one that differs in
// every value (another client code, so other keychain accounts).
HelperOptions firstSetup();
HelperOptions secondSetup();
QStringList timeOnlyArguments();
