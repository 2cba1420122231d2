#include "TinyTmpfs.h"

#include <QByteArray>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Writes zeros until `limit` bytes are written (-1: until the disk is full).
void writeUntilFull(const QString& file, qint64 limit) {
    const int fd = ::open(QFile::encodeName(file).constData(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd < 0)
        return;
    const QByteArray zeros(4096, '\0');
    qint64 written = 0;
    while (limit < 0 || written < limit) {
        const ssize_t n = ::write(fd, zeros.constData(), size_t(zeros.size()));
        if (n <= 0)
            break;
        written += n;
    }
    ::close(fd);
}

} // namespace

TinyTmpfs::TinyTmpfs(const QString& mountPoint, const char* options) : path_(mountPoint) {
    QDir().mkpath(path_);
    if (::geteuid() != 0) {
        why_ = QStringLiteral("mounting a tiny tmpfs for a full disk needs root");
        return;
    }
    if (::mount("tmpfs", QFile::encodeName(path_).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options) != 0) {
        why_ = QStringLiteral("cannot mount a tmpfs: %1")
                   .arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    mounted_ = true;
}

TinyTmpfs::~TinyTmpfs() {
    if (mounted_)
        ::umount2(QFile::encodeName(path_).constData(), MNT_DETACH);
}

void TinyTmpfs::fill(int spareBlocks) const {
    const QString spare = path_ + QStringLiteral("/.spare");
    if (spareBlocks > 0)
        writeUntilFull(spare, qint64(spareBlocks) * 4096);
    writeUntilFull(path_ + QStringLiteral("/.filler"), -1);
    if (spareBlocks > 0)
        QFile::remove(spare);
}
