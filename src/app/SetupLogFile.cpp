#include "app/SetupLogFile.h"

#include <QDir>
#include <QFileInfo>

SetupLogFile::SetupLogFile(QString folder, QString path)
    : folder_(std::move(folder)), file_(std::move(path)) {}

bool SetupLogFile::ensureOpen() {
    // A file removed or replaced while open would swallow the log: follow the path.
    if (file_.isOpen() && QFileInfo::exists(file_.fileName()))
        return true;
    file_.close();
    if (!QDir().mkpath(folder_))
        return false;
    // Unbuffered, so a failing write is known at once and not at some later flush.
    return file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered);
}

void SetupLogFile::append(QByteArrayView utf8) {
    if (!ensureOpen() || utf8.isEmpty())
        return;
    const qint64 before = file_.size();
    if (file_.write(utf8.data(), utf8.size()) == utf8.size())
        return;
    // Leave no torn text behind, and start afresh with the next one.
    file_.resize(before);
    file_.close();
}
