#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <vector>

// The output log's text, kept whole for the application's life: UTF-8 bytes
// in fixed-size pages (so growing never copies what is already stored) and
// the offset at which every line starts. Appends only; nothing is ever removed.
class LogStore {
  public:
    LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    void append(const QByteArray& utf8);

    qint64 size() const { return size_; }
    // Lines are separated by line feeds; a text ending in one has an empty last line.
    qint64 lineCount() const { return lineCount_; }
    qint64 lineStart(qint64 line) const;
    // End of a line's text, before its line feed (or the end of the store).
    qint64 lineEnd(qint64 line) const;
    // The line holding the byte at offset (the last line for offset == size()).
    qint64 lineAt(qint64 offset) const;

    // Bytes in [from, to), clamped to the store.
    QByteArray bytes(qint64 from, qint64 to) const;
    QByteArray all() const { return bytes(0, size_); }
    char byteAt(qint64 offset) const;

    // Memory held by the store, for the benchmark's accounting.
    qint64 capacityBytes() const;

  private:
    static constexpr qint64 pageBytes = qint64(1) << 20;
    static constexpr qint64 indexPageEntries = qint64(1) << 16;

    void addLineStart(qint64 offset);

    std::vector<std::unique_ptr<char[]>> pages_;
    std::vector<std::unique_ptr<qint64[]>> lineStarts_;
    qint64 size_ = 0;
    qint64 lineCount_ = 0;
};
