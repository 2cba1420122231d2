/*
 * Keeps audit documents as files in one folder until they are delivered. add writes each audit
 * under a new name that begins with its UTC time stamp and then drops the oldest files beyond
 * maxKept_; pending lists what is left, oldest first. remove deletes a delivered file, and
 * setAside renames a refused one out of the listing. SpoolDeliveryLock takes an exclusive,
 * non-waiting lock on a file in the folder, so that only one process delivers at a time.
 */
#include "collector/Spool.h"

#include "platform/FileWrite.h"
#include "platform/Paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

QStringList Spool::pending() const {
    // Names begin with a sortable UTC time stamp, so name order is age order.
    const QStringList names =
        QDir(dir_).entryList({QStringLiteral("audit-*.json")}, QDir::Files, QDir::Name);
    QStringList files;
    for (const QString& name : names)
        files << joinPath(dir_, name);
    return files;
}

QString Spool::add(const QByteArray& audit, QString* error, int* dropped) {
    *dropped = 0;
    // errno is cleared first so that only an error set during mkpath is appended.
    errno = 0;
    if (!QDir().mkpath(dir_)) {
        *error = QStringLiteral("cannot create the folder");
        if (errno != 0)
            *error += QStringLiteral(" (") + systemErrorText(errno) + QLatin1Char(')');
        return QString();
    }
    QFile::setPermissions(dir_,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
    QString file;
    // The time stamp, process id and counter give a new name: n goes up until no file of that name
    // exists.
    for (int n = 0;; ++n) {
        file = joinPath(dir_, QStringLiteral("audit-%1-%2-%3.json")
                                  .arg(stamp)
                                  .arg(QCoreApplication::applicationPid())
                                  .arg(n));
        if (!QFile::exists(file))
            break;
    }
    if (!writeFilesAtomically({FileToWrite{file, audit, true}}, error))
        return QString();
    QStringList all = pending();
    // The oldest files go until at most maxKept_ remain, and never the one just written. For
    // example, with maxKept_ 3 and four files, the oldest is removed and dropped becomes 1.
    while (all.size() > maxKept_ && all.first() != file) {
        QFile::remove(all.takeFirst());
        ++*dropped;
    }
    return file;
}

bool Spool::remove(const QString& file) const {
    return QFile::remove(file);
}

QString Spool::setAside(const QString& file) const {
    const QFileInfo info(file);
    // The "rejected-" prefix no longer matches the audit-*.json pattern, so pending skips the file
    // from then on.
    const QString aside = info.dir().filePath(QStringLiteral("rejected-") + info.fileName());
    return QFile::rename(file, aside) ? aside : QString();
}

SpoolDeliveryLock::SpoolDeliveryLock(const QString& dir) {
    const QByteArray folder = QFile::encodeName(dir);
    // Delivering a spooled audit means removing it afterwards: a folder that
    // cannot be written (read-only, or not this user's) would send it again
    // on every run.
    if (::access(folder.constData(), W_OK) != 0) {
        error_ = systemErrorText(errno);
        return;
    }
    const QByteArray name = QFile::encodeName(joinPath(dir, QStringLiteral(".delivery.lock")));
    // O_NOFOLLOW refuses a symbolic link in place of the lock file, and the file is created
    // readable only by its owner.
    fd_ = ::open(name.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        error_ = systemErrorText(errno);
        return;
    }
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
        state_ = State::Held;
        return;
    }
    const int error = errno;
    // EWOULDBLOCK means another process holds the lock: the state is Busy and no error text is
    // set.
    if (error == EWOULDBLOCK) {
        state_ = State::Busy;
    } else {
        error_ = systemErrorText(error);
    }
    ::close(fd_);
    // The descriptor is kept only while the lock is held, so the destructor's close is what
    // releases it.
    fd_ = -1;
}

SpoolDeliveryLock::~SpoolDeliveryLock() {
    if (fd_ >= 0)
        ::close(fd_);
}
