#pragma once

#include <QString>

// A real, tiny tmpfs for tests of a full disk. Mounting needs Linux and root
// (or the capability to mount); without them the file system is not there and
// whyNotMounted() says why, for GTEST_SKIP.
class TinyTmpfs {
  public:
    explicit TinyTmpfs(const QString& mountPoint, const char* options = "size=64k");
    ~TinyTmpfs();
    TinyTmpfs(const TinyTmpfs&) = delete;
    TinyTmpfs& operator=(const TinyTmpfs&) = delete;

    bool mounted() const { return mounted_; }
    QString whyNotMounted() const { return why_; }
    QString path() const { return path_; }

    // Fills every free block; `spareBlocks` blocks of 4 KiB are set aside first
    // and freed again afterwards, so exactly that much space stays free.
    void fill(int spareBlocks = 0) const;

  private:
    QString path_;
    QString why_;
    bool mounted_ = false;
};
