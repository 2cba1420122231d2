#include "app/LogStore.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <sys/mman.h>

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

LogStore::LogStore() {
    addLineStart(0);
}

LogStore::~LogStore() = default;

void LogStore::addLineStart(qint64 offset) {
    const qint64 slot = lineCount_ % indexPageEntries;
    if (slot == 0)
        lineStarts_.push_back(indexSource_.take());
    static_cast<qint64*>(lineStarts_.back().get())[slot] = offset;
    ++lineCount_;
}

void LogStore::append(QByteArrayView utf8) {
    const char* data = utf8.constData();
    qint64 left = utf8.size();
    while (left > 0) {
        const qint64 used = size_ % pageBytes;
        if (used == 0 && qint64(pages_.size()) * pageBytes == size_)
            pages_.push_back(pageSource_.take());
        const qint64 n = std::min(left, pageBytes - used);
        char* to = static_cast<char*>(pages_.back().get()) + used;
        std::memcpy(to, data, size_t(n));
        for (const char* nl = static_cast<const char*>(std::memchr(to, '\n', size_t(n))); nl;
             nl = static_cast<const char*>(std::memchr(nl + 1, '\n', size_t(to + n - nl - 1))))
            addLineStart(size_ + (nl - to) + 1);
        size_ += n;
        data += n;
        left -= n;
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
    return static_cast<const char*>(pages_[size_t(offset / pageBytes)].get())[offset % pageBytes];
}

qint64 LogStore::capacityBytes() const {
    return qint64(pages_.size()) * pageBytes +
           qint64(lineStarts_.size()) * indexPageEntries * qint64(sizeof(qint64));
}
