#include "exec/SecretHandoff.h"

#include "platform/FileWrite.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Writes the whole value into a file that must not exist yet; 0 or errno.
int writeNewFile(const QByteArray& path, const QByteArray& value) {
    const int fd =
        ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    const int error = writeAllBytes(fd, value) ? 0 : errno;
    if (::close(fd) != 0 && error == 0)
        return errno;
    return error;
}

} // namespace

std::unique_ptr<SecretHandoff> SecretHandoff::create(const QString& tempDir,
                                                     const QList<Secret>& secrets, QString* error) {
    QByteArray pattern =
        QFile::encodeName(tempDir + QLatin1Char('/') + secretHandoffFolderTemplate);
    if (!::mkdtemp(pattern.data())) {
        const int why = errno;
        if (error)
            *error = QStringLiteral("Cannot create a private folder for the schedule helper's "
                                    "secrets in ") +
                     tempDir + QStringLiteral(": ") + systemErrorText(why);
        return nullptr;
    }
    std::unique_ptr<SecretHandoff> handoff(new SecretHandoff(QFile::decodeName(pattern)));
    for (const Secret& secret : secrets) {
        const QString path = handoff->filePath(secret.fileName);
        if (const int why = writeNewFile(QFile::encodeName(path), secret.value)) {
            if (error)
                *error = QStringLiteral("Cannot write the schedule helper's secret file ") + path +
                         QStringLiteral(": ") + systemErrorText(why);
            handoff->remove();
            return nullptr;
        }
    }
    return handoff;
}

QString SecretHandoff::filePath(const QString& fileName) const {
    return folder_ + QLatin1Char('/') + fileName;
}

void SecretHandoff::remove() {
    if (folder_.isEmpty())
        return;
    // Files only: the helper makes nothing else here, and a link is removed,
    // never followed.
    const QByteArray folder = QFile::encodeName(folder_);
    if (DIR* dir = ::opendir(folder.constData())) {
        const int fd = ::dirfd(dir);
        while (const dirent* entry = ::readdir(dir)) {
            const char* name = entry->d_name;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
                ::unlinkat(fd, name, 0);
        }
        ::closedir(dir);
    }
    ::rmdir(folder.constData());
    folder_.clear();
}
