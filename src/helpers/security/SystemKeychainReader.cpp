/*
 * Decides whether a keychain file needs an administrator to read it, and reads one secret from
 * such a file. find first asks the login's keychain agent, giving it the agent program's path
 * beside this executable. When there is no private folder, or the agent call returns nothing, find
 * runs pkexec with the keychain reader itself. Any failure of that child process reads as
 * NotFound.
 */
#include "SystemKeychainReader.h"
#include "KeychainAgent.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A program of the product installed beside this one.
QString besideUs(const QString& name) {
    // Resolving /proc/self/exe gives this executable's real path, so the helpers are found beside
    // it even when it was started through a link.
    const QString self = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    return QFileInfo(self).absolutePath() + QLatin1Char('/') + name;
}

} // namespace

bool SystemKeychainReader::needsAdministrator(const QString& path) {
    // Root may read any file, so it never needs pkexec.
    if (geteuid() == 0)
        return false;
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    // A stat that fails with EACCES means a folder above denies access; any other failure, such as
    // a missing file, is looked up directly.
    if (stat(native.constData(), &info) != 0)
        return errno == EACCES;
    return access(native.constData(), R_OK) != 0 && errno == EACCES;
}

StoreResult SystemKeychainReader::find(const QString& path, const ItemQuery& query,
                                       QByteArray* secret) {
    if (const std::optional<QString> folder = keychain_agent::privateFolder()) {
        const std::optional<StoreResult> result = keychain_agent::findThroughAgent(
            *folder, besideUs(QStringLiteral("orbel-zevra-keychain-agent")), path, query, secret);
        if (result)
            return *result;
    }
    return findThroughPkexec(path, query, secret);
}

StoreResult SystemKeychainReader::findThroughPkexec(const QString& path, const ItemQuery& query,
                                                    QByteArray* secret) {
    QStringList arguments{besideUs(QStringLiteral("orbel-zevra-keychain-reader"))};
    if (query.account)
        arguments << QStringLiteral("-a") << *query.account;
    if (query.service)
        arguments << QStringLiteral("-s") << *query.service;
    arguments << path;
    QProcess reader;
    reader.setStandardInputFile(QProcess::nullDevice());
    reader.setProcessChannelMode(QProcess::SeparateChannels);
    reader.start(QStringLiteral("/usr/bin/pkexec"), arguments);
    // An administrator may take a while to type a password.
    if (!reader.waitForFinished(10 * 60 * 1000)) {
        // The timed-out child is killed and then reaped before giving up.
        reader.kill();
        reader.waitForFinished();
        return StoreResult::NotFound;
    }
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return StoreResult::NotFound;
    QByteArray output = reader.readAllStandardOutput();
    // The reader ends the secret with a line feed, so output without one counts as cut short; chop
    // removes only that final feed.
    if (!output.endsWith('\n'))
        return StoreResult::NotFound;
    output.chop(1);
    *secret = output;
    return StoreResult::Ok;
}
