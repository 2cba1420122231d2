#pragma once

#include "KeychainStore.h"

#include <QString>

// A System keychain file looked up by a caller who may not read it (it is
// root's alone): the product's keychain reader, beside this tool, is started
// through pkexec, so an administrator authorises the read. Refused or
// unavailable authorisation finds nothing.
//
// The read goes through the login's keychain agent (KeychainAgent.h), so that
// one authentication covers the reads that follow; where no agent can run (no
// private runtime folder), this tool starts pkexec itself.
class SystemKeychainReader {
  public:
    // Whether `path` cannot be read by this process because of its rights:
    // the file or a folder above it denies access. A keychain that does not
    // exist, or that we may read, is looked up directly.
    static bool needsAdministrator(const QString& path);

    static StoreResult find(const QString& path, const ItemQuery& query, QByteArray* secret);

    // The read itself: pkexec and the keychain reader, as this process's
    // children.
    static StoreResult findThroughPkexec(const QString& path, const ItemQuery& query,
                                         QByteArray* secret);
};
