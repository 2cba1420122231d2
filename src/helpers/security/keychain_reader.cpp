// orbel-zevra-keychain-reader: reads one secret from a System keychain file for
// an administrator who is not root. The keychain tool (security) starts it
// through pkexec when a lookup reaches a System keychain the caller may not
// read; polkit then asks for the product's action "ORBEL ZEVRA needs
// administrator rights to read the collector's secrets from the system
// keychain.", whose exec.path names this file.
//
//   orbel-zevra-keychain-reader [-a ACCOUNT] [-s SERVICE] KEYCHAIN
//
// It only reads, and only a keychain: KEYCHAIN must be an absolute path to a
// regular file named System.keychain that belongs to root and that no one else
// may read or write, in a folder that belongs to root and that no one else may
// write. Anything else is refused, so the action cannot be used to read other
// files. Prints the secret followed by a line feed.
//
// Exit status: 0 found; 44 no such item; 1 refused or unreadable; 2 usage.
#include "FileKeychain.h"

#include <QByteArray>
#include <QFileInfo>
#include <QString>

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int usage() {
    std::fprintf(stderr, "usage: orbel-zevra-keychain-reader [-a ACCOUNT] [-s SERVICE] KEYCHAIN\n");
    return 2;
}

bool rootOnly(const struct stat& info, mode_t forbidden) {
    return info.st_uid == 0 && (info.st_mode & forbidden) == 0;
}

bool isSystemKeychain(const QByteArray& path) {
    if (!path.startsWith('/') || !path.endsWith("/System.keychain"))
        return false;
    struct stat file {};
    struct stat folder {};
    const QByteArray parent = path.left(path.lastIndexOf('/') + 1);
    return lstat(path.constData(), &file) == 0 && S_ISREG(file.st_mode) &&
           rootOnly(file, S_IRWXG | S_IRWXO) && stat(parent.constData(), &folder) == 0 &&
           S_ISDIR(folder.st_mode) && rootOnly(folder, S_IWGRP | S_IWOTH);
}

} // namespace

int main(int argc, char** argv) {
    ItemQuery query;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (std::strcmp(argv[i], "-a") == 0)
            query.account = QString::fromUtf8(argv[i + 1]);
        else if (std::strcmp(argv[i], "-s") == 0)
            query.service = QString::fromUtf8(argv[i + 1]);
        else
            return usage();
    }
    if (i + 1 != argc)
        return usage();
    const QByteArray path(argv[i]);
    if (!isSystemKeychain(path)) {
        std::fprintf(stderr, "orbel-zevra-keychain-reader: not a System keychain: refused\n");
        return 1;
    }
    FileKeychain keychain(QString::fromUtf8(path));
    QByteArray secret;
    QString error;
    switch (keychain.find(query, &secret, &error)) {
    case StoreResult::Ok:
        secret.append('\n');
        std::fwrite(secret.constData(), 1, static_cast<size_t>(secret.size()), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    case StoreResult::NotFound:
        return 44;
    default:
        std::fprintf(stderr, "orbel-zevra-keychain-reader: %s\n", error.toUtf8().constData());
        return 1;
    }
}
