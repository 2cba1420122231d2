#include "platform/FileWrite.h"

#include "platform/FileRead.h"
#include "posix/PosixIo.h"

#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QSet>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString failure(const QString& path, int error) {
    return QStringLiteral("Could not write \"%1\": %2").arg(path, systemErrorText(error));
}

// A written and flushed temporary file beside its target.
struct Staged {
    QByteArray target;
    QByteArray temporary;
};

// Creates the temporary file, writes it and flushes it to disk. On failure
// returns errno with nothing left behind.
int stage(const FileToWrite& file, Staged* staged) {
    const QFileInfo info(file.path);
    staged->target = QFile::encodeName(file.path);
    mode_t mode = file.privateToOwner ? 0600 : 0666; // the umask applies to a new file
    struct stat existing {};
    const bool keepMode = !file.privateToOwner &&
                          ::stat(staged->target.constData(), &existing) == 0 &&
                          S_ISREG(existing.st_mode);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        staged->temporary = QFile::encodeName(
            info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".tmp-") +
            QString::number(QRandomGenerator::global()->generate64(), 36));
        fd = ::open(staged->temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return errno;
    }
    if (fd < 0)
        return EEXIST;
    int error = 0;
    if ((keepMode && ::fchmod(fd, existing.st_mode & 07777) != 0) ||
        !writeAllBytes(fd, file.bytes) || ::fsync(fd) != 0)
        error = errno;
    if (::close(fd) != 0 && error == 0 && errno != EINTR)
        error = errno;
    if (error != 0)
        ::unlink(staged->temporary.constData());
    return error;
}

void syncFolder(const QString& folder) {
    const int fd =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    // Some file systems cannot flush a folder; the files are in place by now.
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool writeFilesAtomically(const QList<FileToWrite>& files, QString* error) {
    QList<Staged> staged;
    auto fail = [&staged, error](const QString& message) {
        for (const Staged& s : staged)
            ::unlink(s.temporary.constData());
        if (error)
            *error = message;
        return false;
    };
    for (const FileToWrite& file : files) {
        Staged s;
        if (const int e = stage(file, &s))
            return fail(failure(file.path, e));
        staged.append(s);
    }
    // A folder standing at a target would only be noticed by its rename; find
    // it before anything is replaced.
    for (qsizetype i = 0; i < files.size(); ++i) {
        struct stat info {};
        if (::lstat(staged.at(i).target.constData(), &info) == 0 && S_ISDIR(info.st_mode))
            return fail(failure(files.at(i).path, EISDIR));
    }
    QSet<QString> folders;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (::rename(staged.at(i).temporary.constData(), staged.at(i).target.constData()) != 0) {
            const int e = errno;
            QString message = failure(files.at(i).path, e);
            for (qsizetype done = 0; done < i; ++done)
                message += QStringLiteral("; \"%1\" was already replaced").arg(files.at(done).path);
            staged = staged.mid(i);
            return fail(message);
        }
        folders.insert(QFileInfo(files.at(i).path).absolutePath());
    }
    for (const QString& folder : folders)
        syncFolder(folder);
    return true;
}

bool writeTextFileAtomically(const QString& path, const QString& text, QString* error,
                             bool privateToOwner) {
    return writeFilesAtomically({FileToWrite{path, text.toUtf8(), privateToOwner}}, error);
}

bool readTextFile(const QString& path, QString* text) {
    const std::optional<QByteArray> bytes = readRegularFile(path);
    if (!bytes)
        return false;
    *text = QString::fromUtf8(*bytes);
    return true;
}

bool writeAllBytes(int fd, QByteArrayView bytes) {
    return posix::writeAll(fd, bytes.data(), size_t(bytes.size()));
}

QString systemErrorText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}
