#pragma once

#include "platform/WrittenCache.h"
#include <QByteArray>
#include <QByteArrayView>

#include <QString>
#include <QtGlobal>
#include <future>
#include <memory>
#include <vector>

// The output log's text, kept whole for the application's life: UTF-8 bytes
// and the offset at which every line starts. Appends only; nothing is ever
// removed.
//
// The text goes to an unnamed file of its own in the user's cache folder
// (only this process can reach it, and it goes when the process does; not the
// temporary folder, which is memory on many systems): the system
// writes it out and lets it go from its file cache as it grows, so a flood of
// output is stored at the speed of a file write and holds on to no memory;
// the view reads back only what it shows. Where no such file can be made, or a write to it fails
// (a full disk), the text is kept in memory instead, what the file held moved
// there first. Memory pages are mapped from the system directly, apart from
// the heap, and after the first one are backed by large pages where the system
// offers them, each made ready on a thread of its own while the one before it
// fills. The line index is kept in memory the same way.
class LogStore {
  public:
    // The text's file goes to spillFolder, which must exist (see makeSpillFolder).
    explicit LogStore(const QString& spillFolder);

    // Makes folder (only the user may enter it; the folders above it as
    // needed) unless it exists, and gives it back.
    static QString makeSpillFolder(const QString& folder);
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

    // Whether the text is in its file (not in memory).
    bool inFile() const { return file_ >= 0; }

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
    void indexLines(const char* data, qint64 n);
    void keepInPages(const char* data, qint64 n);
    bool keepInFile(const char* data, qint64 n);
    void moveFileToPages();
    void readFromFile(char* to, qint64 from, qint64 n) const;

    BlockSource pageSource_, indexSource_;
    std::vector<Block> pages_;
    std::vector<Block> lineStarts_;
    qint64 size_ = 0;
    qint64 pagedBytes_ = 0; // the bytes kept in pages
    qint64 lineCount_ = 0;
    int file_ = -1;
    WrittenCache fileCache_;
};
