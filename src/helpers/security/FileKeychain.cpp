#include "FileKeychain.h"

#include "platform/FileRead.h"
#include "platform/FileWrite.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Item {
    QString service;
    QString account;
    QByteArray secret;
};

bool matches(const Item& item, const ItemQuery& query) {
    return (!query.account || item.account == *query.account) &&
           (!query.service || item.service == *query.service);
}

// Reads the items; a missing file is an empty keychain. A file that exists
// but cannot be read or understood is an error, so it is never overwritten.
std::optional<QList<Item>> readItems(const QString& path, QString* error) {
    if (!QFileInfo(path).exists() && !QFileInfo(path).isSymLink())
        return QList<Item>();
    // Only a regular file of a sane size is a keychain; a FIFO or a device at
    // the path must neither stall the tool nor be replaced.
    const std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes) {
        *error =
            QStringLiteral("cannot read the keychain %1: not a readable regular file").arg(path);
        return std::nullopt;
    }
    const QJsonDocument document = QJsonDocument::fromJson(*bytes);
    if (!document.isObject() || !document.object().value(QLatin1String("items")).isArray()) {
        *error = QStringLiteral("the keychain %1 is damaged").arg(path);
        return std::nullopt;
    }
    QList<Item> items;
    for (const QJsonValue value : document.object().value(QLatin1String("items")).toArray()) {
        const QJsonObject object = value.toObject();
        items.append(Item{object.value(QLatin1String("service")).toString(),
                          object.value(QLatin1String("account")).toString(),
                          QByteArray::fromBase64(
                              object.value(QLatin1String("secret_base64")).toString().toLatin1())});
    }
    return items;
}

bool writeItems(const QString& path, const QList<Item>& items, QString* error) {
    QJsonArray array;
    for (const Item& item : items)
        array.append(QJsonObject{
            {QStringLiteral("service"), item.service},
            {QStringLiteral("account"), item.account},
            {QStringLiteral("secret_base64"), QString::fromLatin1(item.secret.toBase64())}});
    const QByteArray bytes = QJsonDocument(QJsonObject{{QStringLiteral("items"), array}})
                                 .toJson(QJsonDocument::Indented);

    return writeFilesAtomically({FileToWrite{path, bytes, /*privateToOwner=*/true}}, error);
}

QString systemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The keychain's lock: an exclusive lock of its ".lock" file, held while the
// file is open and let go by the system when the process ends, however it
// ends. Nothing is written to it, so a full disk does not pass for another
// process's lock: what fails says why. The file is removed when the lock is
// let go; a file removed that way while this process waited for it is not the
// lock any more, and is opened anew.
class KeychainLock {
  public:
    // Waits up to ten seconds for another process's lock.
    bool acquire(const QString& keychainPath, QString* error) {
        path_ = QFile::encodeName(keychainPath + QStringLiteral(".lock"));
        for (int waited = 0;; waited += 50) {
            if (fd_ < 0) {
                fd_ = ::open(path_.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (fd_ < 0) {
                    *error = QStringLiteral("cannot open the lock file %1.lock of the keychain: %2")
                                 .arg(keychainPath, systemText(errno));
                    return false;
                }
            }
            if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
                if (stillAtItsPath())
                    return true;
                ::close(fd_); // removed by the holder before: try the new one
                fd_ = -1;
                continue;
            }
            if (errno != EWOULDBLOCK && errno != EINTR) {
                *error = QStringLiteral("cannot lock the keychain %1: %2")
                             .arg(keychainPath, systemText(errno));
                return false;
            }
            if (waited >= 10000) {
                *error = QStringLiteral("the keychain %1 is locked by another process")
                             .arg(keychainPath);
                return false;
            }
            QThread::msleep(50);
        }
    }
    ~KeychainLock() {
        if (fd_ < 0)
            return;
        ::unlink(path_.constData()); // while still held: no one else can own this file
        ::close(fd_);
    }

  private:
    bool stillAtItsPath() const {
        struct stat held {};
        struct stat named {};
        return ::fstat(fd_, &held) == 0 && ::stat(path_.constData(), &named) == 0 &&
               held.st_dev == named.st_dev && held.st_ino == named.st_ino;
    }

    QByteArray path_;
    int fd_ = -1;
};

// Runs a change of the item list under the keychain's lock.
template <typename Change>
StoreResult changeItems(const QString& path, QString* error, Change change) {
    errno = 0;
    // A folder made here holds secrets: its owner's alone, as the schedule
    // helper makes it too.
    const QString folder = QFileInfo(path).path();
    const bool made = !QFileInfo::exists(folder);
    if (!QDir().mkpath(folder) ||
        (made && ::chmod(QFile::encodeName(folder).constData(), 0700) != 0)) {
        *error = QStringLiteral("cannot create the folder of the keychain %1: %2")
                     .arg(path, systemText(errno ? errno : ENOTDIR));
        return StoreResult::Failed;
    }
    KeychainLock lock;
    if (!lock.acquire(path, error))
        return StoreResult::Failed;
    std::optional<QList<Item>> items = readItems(path, error);
    if (!items)
        return StoreResult::Failed;
    const StoreResult result = change(*items);
    if (result != StoreResult::Ok)
        return result;
    return writeItems(path, *items, error) ? StoreResult::Ok : StoreResult::Failed;
}

} // namespace

StoreResult FileKeychain::find(const ItemQuery& query, QByteArray* secret, QString* error) {
    const std::optional<QList<Item>> items = readItems(path_, error);
    if (!items)
        return StoreResult::Failed;
    for (const Item& item : *items) {
        if (matches(item, query)) {
            *secret = item.secret;
            return StoreResult::Ok;
        }
    }
    return StoreResult::NotFound;
}

StoreResult FileKeychain::add(const QString& account, const QString& service,
                              const QByteArray& secret, bool replace, QString* error) {
    return changeItems(path_, error, [&](QList<Item>& items) {
        for (Item& item : items) {
            if (item.account == account && item.service == service) {
                if (!replace)
                    return StoreResult::AlreadyExists;
                item.secret = secret;
                return StoreResult::Ok;
            }
        }
        items.append(Item{service, account, secret});
        return StoreResult::Ok;
    });
}

StoreResult FileKeychain::remove(const ItemQuery& query, QString* error) {
    if (!QFileInfo::exists(path_))
        return StoreResult::NotFound;
    return changeItems(path_, error, [&](QList<Item>& items) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (matches(items.at(i), query)) {
                items.removeAt(i);
                return StoreResult::Ok;
            }
        }
        return StoreResult::NotFound;
    });
}
