#include "platform/FileRead.h"

#include "platform/FileWrite.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Reads an open regular file of `size` bytes to its end, or nothing when a read
// fails or it holds more than maxBytes. It reads one byte beyond the size seen,
// so a file that grew past the cap meanwhile is noticed rather than cut short.
std::optional<QByteArray> readToEnd(int fd, qsizetype size, qint64 maxBytes) {
    QByteArray bytes;
    bytes.resize(size);
    qsizetype filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (bytes.size() > maxBytes)
                break;
            bytes.resize(qMin<qsizetype>(bytes.size() + 4096, maxBytes + 1));
        }
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > maxBytes)
        return std::nullopt;
    bytes.truncate(filled);
    return bytes;
}

// What a file that is not a regular one is, in plain words.
QString kindOf(mode_t mode) {
    if (S_ISDIR(mode))
        return QStringLiteral("it is a folder, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("it is a FIFO, not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("it is a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("it is a socket, not a regular file");
    return QStringLiteral("it is not a regular file");
}

QString tooLarge(qint64 maxBytes) {
    return QStringLiteral("it is larger than %1 bytes").arg(maxBytes);
}

} // namespace

std::optional<QByteArray> readRegularFile(const QString& path, qint64 maxBytes, QString* whyNot) {
    QString ignored;
    QString& why = whyNot ? *whyNot : ignored;
    const QByteArray name = QFile::encodeName(path);
    if (name.isEmpty()) {
        why = QStringLiteral("no file name");
        return std::nullopt;
    }
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait forever.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        why = systemErrorText(errno);
        return std::nullopt;
    }
    std::optional<QByteArray> result;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        why = systemErrorText(errno);
    } else if (!S_ISREG(info.st_mode)) {
        why = kindOf(info.st_mode);
    } else if (info.st_size > maxBytes) {
        why = tooLarge(maxBytes);
    } else {
        errno = 0;
        result = readToEnd(fd, static_cast<qsizetype>(info.st_size), maxBytes);
        if (!result)
            why = errno != 0 ? systemErrorText(errno) : tooLarge(maxBytes);
    }
    ::close(fd);
    return result;
}
