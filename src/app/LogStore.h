#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <future>
#include <memory>
#include <vector>

// The output log's text, kept whole for the application's life: UTF-8 bytes
// in fixed-size pages (so growing never copies what is already stored) and
// the offset at which every line starts. Appends only; nothing is ever removed.
//
// The pages are mapped from the system directly, apart from the heap, so the
// short-lived buffers of a flood of output cannot get stuck between them. Once
// a log outgrows its first page, later pages are backed by large memory pages
// where the system offers them and each is made ready on a thread of its own
// while the page before it fills, so that a flood of output does not wait for
// the system to hand over memory 4 KiB at a time.
class LogStore {
  public:
    LogStore();
    ~LogStore();
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    void append(QByteArrayView utf8);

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

    // Memory held by the store, for the benchmark's accounting: all of it,
    // and the part that the line index fills.
    qint64 capacityBytes() const;
    qint64 indexBytes() const { return lineCount_ * qint64(sizeof(qint64)); }

  private:
    // The text and the line index both grow by blocks of this size.
    static constexpr qint64 blockBytes = qint64(2) << 20;
    static constexpr qint64 pageBytes = blockBytes;
    static constexpr qint64 indexPageEntries = blockBytes / qint64(sizeof(qint64));

    struct Unmap {
        void operator()(void* block) const;
    };
    using Block = std::unique_ptr<void, Unmap>;

    // Hands out the blocks of one growing array, each readied ahead of its use.
    class BlockSource {
      public:
        BlockSource() = default;
        BlockSource(const BlockSource&) = delete;
        BlockSource& operator=(const BlockSource&) = delete;
        ~BlockSource();
        Block take();

      private:
        qint64 taken_ = 0;
        Block next_;
        std::future<void> readying_;
    };

    void addLineStart(qint64 offset);

    BlockSource pageSource_, indexSource_;
    std::vector<Block> pages_;
    std::vector<Block> lineStarts_;
    qint64 size_ = 0;
    qint64 lineCount_ = 0;
};
