#include "log/LogStore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A block of memory from the system, aligned to its size (which a large page
// needs). Untouched memory takes nothing until it is written.
void* mapBlock(size_t bytes, bool largePages) {
    void* mapped =
        mmap(nullptr, 2 * bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    char* const raw = static_cast<char*>(mapped);
    char* const block = raw + (bytes - reinterpret_cast<uintptr_t>(raw) % bytes) % bytes;
    if (block > raw)
        munmap(raw, size_t(block - raw));
    if (block + bytes < raw + 2 * bytes)
        munmap(block + bytes, size_t(raw + 2 * bytes - (block + bytes)));
#ifdef MADV_HUGEPAGE
    if (largePages)
        madvise(block, bytes, MADV_HUGEPAGE);
#else
    Q_UNUSED(largePages);
#endif
    return block;
}

// A new file in folder that has no name (removed at once, so it goes with
// this process), open for reading and writing; -1 when none can be made.
int openUnnamedFile(const QString& folder) {
    QByteArray name = QFile::encodeName(folder + QStringLiteral("/orbel-zevra-log.XXXXXX"));
    const int fd = mkstemp(name.data());
    if (fd < 0)
        return -1;
    ::unlink(name.constData());
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    return fd;
}

} // namespace

void LogStore::Unmap::operator()(void* block) const {
    munmap(block, size_t(blockBytes));
}

LogStore::BlockSource::~BlockSource() {
    // The block being readied is unmapped only once that is done.
    if (readying_.valid())
        readying_.wait();
}

LogStore::Block LogStore::BlockSource::take() {
    // A short log stays in small pages and needs no help.
    if (taken_++ == 0)
        return Block(mapBlock(size_t(blockBytes), false));
    Block block = next_ ? std::move(next_) : Block(mapBlock(size_t(blockBytes), true));
#ifdef MADV_POPULATE_WRITE
    // Fault in the block after this one while this one fills. The system does
    // it without writing to the memory, so it is safe to run beside the writes
    // that will follow into the same block.
    if (readying_.valid())
        readying_.wait();
    next_ = Block(mapBlock(size_t(blockBytes), true));
    readying_ = std::async(std::launch::async, [to = next_.get()] {
        madvise(to, size_t(blockBytes), MADV_POPULATE_WRITE);
    });
#endif
    return block;
}

QString LogStore::makeSpillFolder(const QString& folder) {
    QDir().mkpath(QFileInfo(folder).path());
    ::mkdir(QFile::encodeName(folder).constData(), 0700); // an existing one is kept as is
    return folder;
}

LogStore::LogStore(const QString& spillFolder) : file_(openUnnamedFile(spillFolder)) {
    addLineStart(0);
}

LogStore::~LogStore() {
    if (file_ >= 0)
        ::close(file_);
}

void LogStore::addLineStart(qint64 offset) {
    const qint64 slot = lineCount_ % indexPageEntries;
    if (slot == 0)
        lineStarts_.push_back(indexSource_.take());
    static_cast<qint64*>(lineStarts_.back().get())[slot] = offset;
    ++lineCount_;
}

void LogStore::indexLines(const char* data, qint64 n) {
    for (const char* nl = static_cast<const char*>(std::memchr(data, '\n', size_t(n))); nl;
         nl = static_cast<const char*>(std::memchr(nl + 1, '\n', size_t(data + n - nl - 1))))
        addLineStart(size_ + (nl - data) + 1);
}

void LogStore::append(QByteArrayView utf8) {
    const qint64 n = utf8.size();
    if (n == 0)
        return;
    if (file_ >= 0 && !keepInFile(utf8.constData(), n))
        moveFileToPages();
    if (file_ < 0)
        keepInPages(utf8.constData(), n);
    indexLines(utf8.constData(), n);
    size_ += n;
}

bool LogStore::keepInFile(const char* data, qint64 n) {
    qint64 done = 0;
    while (done < n) {
        const ssize_t written = ::pwrite(file_, data + done, size_t(n - done), size_ + done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += written;
    }
    fileCache_.written(file_, size_ + n);
    return true;
}

void LogStore::moveFileToPages() {
    // What the file holds moves to memory in pieces of one page, and the file goes.
    std::unique_ptr<char[]> piece = std::make_unique_for_overwrite<char[]>(size_t(pageBytes));
    for (qint64 at = 0; at < size_; at += pageBytes) {
        const qint64 n = std::min(pageBytes, size_ - at);
        readFromFile(piece.get(), at, n);
        keepInPages(piece.get(), n);
    }
    ::close(file_);
    file_ = -1;
}

void LogStore::keepInPages(const char* data, qint64 left) {
    while (left > 0) {
        const qint64 used = pagedBytes_ % pageBytes;
        if (used == 0 && qint64(pages_.size()) * pageBytes == pagedBytes_)
            pages_.push_back(pageSource_.take());
        const qint64 n = std::min(left, pageBytes - used);
        std::memcpy(static_cast<char*>(pages_.back().get()) + used, data, size_t(n));
        pagedBytes_ += n;
        data += n;
        left -= n;
    }
}

void LogStore::readFromFile(char* to, qint64 from, qint64 n) const {
    while (n > 0) {
        const ssize_t got = ::pread(file_, to, size_t(n), from);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0) {
            // Nothing else writes to the file; should it fail to read all the
            // same, the rest reads as spaces rather than as whatever was there.
            std::memset(to, ' ', size_t(n));
            return;
        }
        to += got;
        from += got;
        n -= got;
    }
}

qint64 LogStore::lineStart(qint64 line) const {
    line = std::clamp<qint64>(line, 0, lineCount_ - 1);
    return static_cast<const qint64*>(
        lineStarts_[size_t(line / indexPageEntries)].get())[line % indexPageEntries];
}

qint64 LogStore::lineEnd(qint64 line) const {
    return line + 1 < lineCount_ ? lineStart(line + 1) - 1 : size_;
}

qint64 LogStore::lineAt(qint64 offset) const {
    // The last line whose start is at or before offset.
    qint64 low = 0, high = lineCount_ - 1;
    while (low < high) {
        const qint64 mid = low + (high - low + 1) / 2;
        if (lineStart(mid) <= offset)
            low = mid;
        else
            high = mid - 1;
    }
    return low;
}

QByteArray LogStore::bytes(qint64 from, qint64 to) const {
    from = std::clamp<qint64>(from, 0, size_);
    to = std::clamp<qint64>(to, from, size_);
    QByteArray out(to - from, Qt::Uninitialized);
    char* dest = out.data();
    if (file_ >= 0) {
        readFromFile(dest, from, to - from);
        return out;
    }
    while (from < to) {
        const qint64 used = from % pageBytes;
        const qint64 n = std::min(to - from, pageBytes - used);
        std::memcpy(dest, static_cast<const char*>(pages_[size_t(from / pageBytes)].get()) + used,
                    size_t(n));
        dest += n;
        from += n;
    }
    return out;
}

char LogStore::byteAt(qint64 offset) const {
    if (offset < 0 || offset >= size_)
        return 0;
    if (file_ >= 0) {
        char byte = 0;
        readFromFile(&byte, offset, 1);
        return byte;
    }
    return static_cast<const char*>(pages_[size_t(offset / pageBytes)].get())[offset % pageBytes];
}

qint64 LogStore::capacityBytes() const {
    return qint64(pages_.size()) * pageBytes +
           qint64(lineStarts_.size()) * indexPageEntries * qint64(sizeof(qint64));
}
