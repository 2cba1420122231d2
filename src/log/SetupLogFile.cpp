#include "log/SetupLogFile.h"

#include "platform/FileWrite.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

SetupLogFile::SetupLogFile(QString folder, QString path)
    : folder_(std::move(folder)), path_(std::move(path)) {}

SetupLogFile::~SetupLogFile() {
    close();
}

void SetupLogFile::close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int SetupLogFile::ensureOpen(qint64* size) {
    // A file removed or replaced while open would swallow the log: follow the
    // path. One status call of the open file tells both that and its size.
    struct stat status {};
    if (fd_ >= 0 && fstat(fd_, &status) == 0 && status.st_nlink > 0) {
        *size = qint64(status.st_size);
        return 0;
    }
    close();
    errno = 0;
    if (!QDir().mkpath(folder_))
        return errno ? errno : ENOTDIR;
    // Unbuffered, so a failing write is known at once and not at some later flush.
    const int fd = ::open(QFile::encodeName(path_).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    if (fstat(fd, &status) != 0 || ((status.st_mode & 077) && fchmod(fd, 0600) != 0)) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    fd_ = fd;
    *size = qint64(status.st_size);
    cache_.opened(*size);
    return 0;
}

QString SetupLogFile::noteOutcome(int error) {
    if (error == 0) {
        if (!failing_)
            return QString();
        failing_ = false;
        // The file says it too, where its texts start again.
        QString note = QStringLiteral("The setup log %1 is written again.\n").arg(path_);
        const QByteArray bytes = note.toUtf8();
        if (writeWhole(bytes) != 0)
            return QString(); // and the next text finds out why
        return note;
    }
    if (failing_)
        return QString();
    failing_ = true;
    return QStringLiteral("ERROR: the setup log %1 cannot be written: %2\n")
        .arg(path_, systemErrorText(error));
}

int SetupLogFile::writeWhole(QByteArrayView utf8) {
    qint64 before = 0;
    if (const int error = ensureOpen(&before))
        return error;
    if (!writeAllBytes(fd_, utf8)) {
        // Leave no torn text behind, and start afresh with the next one.
        const int error = errno;
        if (ftruncate(fd_, off_t(before)) != 0) {
            // What stays is the torn text; the next text follows it.
        }
        close();
        return error;
    }
    cache_.written(fd_, before + utf8.size());
    return 0;
}

QString SetupLogFile::append(QByteArrayView utf8) {
    return noteOutcome(writeWhole(utf8));
}
