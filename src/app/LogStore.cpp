#include "app/LogStore.h"

#include <algorithm>
#include <cstring>

LogStore::LogStore() {
    addLineStart(0);
}

void LogStore::addLineStart(qint64 offset) {
    const qint64 slot = lineCount_ % indexPageEntries;
    if (slot == 0)
        lineStarts_.push_back(std::make_unique_for_overwrite<qint64[]>(size_t(indexPageEntries)));
    lineStarts_.back()[size_t(slot)] = offset;
    ++lineCount_;
}

void LogStore::append(const QByteArray& utf8) {
    const char* data = utf8.constData();
    qint64 left = utf8.size();
    while (left > 0) {
        const qint64 used = size_ % pageBytes;
        if (used == 0 && qint64(pages_.size()) * pageBytes == size_)
            pages_.push_back(std::make_unique_for_overwrite<char[]>(size_t(pageBytes)));
        const qint64 n = std::min(left, pageBytes - used);
        char* to = pages_.back().get() + used;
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
    return lineStarts_[size_t(line / indexPageEntries)][size_t(line % indexPageEntries)];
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
        std::memcpy(dest, pages_[size_t(from / pageBytes)].get() + used, size_t(n));
        dest += n;
        from += n;
    }
    return out;
}

char LogStore::byteAt(qint64 offset) const {
    if (offset < 0 || offset >= size_)
        return 0;
    return pages_[size_t(offset / pageBytes)][size_t(offset % pageBytes)];
}

qint64 LogStore::capacityBytes() const {
    return qint64(pages_.size()) * pageBytes +
           qint64(lineStarts_.size()) * indexPageEntries * qint64(sizeof(qint64));
}
