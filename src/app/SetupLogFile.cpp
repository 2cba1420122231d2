#include "app/SetupLogFile.h"

#include <QDir>

#include <sys/stat.h>

SetupLogFile::SetupLogFile(QString folder, const QString& path)
    : folder_(std::move(folder)), file_(path) {}

bool SetupLogFile::ensureOpen(qint64* size) {
    // A file removed or replaced while open would swallow the log: follow the
    // path. One status call of the open file tells both that and its size.
    struct stat status {};
    if (file_.isOpen() && fstat(file_.handle(), &status) == 0 && status.st_nlink > 0) {
        *size = qint64(status.st_size);
        return true;
    }
    file_.close();
    if (!QDir().mkpath(folder_))
        return false;
    // Unbuffered, so a failing write is known at once and not at some later flush.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    *size = file_.size();
    cache_.opened(*size);
    return true;
}

void SetupLogFile::append(QByteArrayView utf8) {
    qint64 before = 0;
    if (!ensureOpen(&before) || utf8.isEmpty())
        return;
    if (file_.write(utf8.data(), utf8.size()) == utf8.size()) {
        cache_.written(file_.handle(), before + utf8.size());
        return;
    }
    // Leave no torn text behind, and start afresh with the next one.
    file_.resize(before);
    file_.close();
}
