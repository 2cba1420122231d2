#pragma once

#include <QtGlobal>

// Lets the system write out and forget what a long append-only file has been
// given, instead of keeping all of it in memory: each time another stretch of
// the file is complete its writing-out is started (without waiting for it),
// and the stretch before that, written out by then, is dropped from the
// system's file cache. Nothing waits and nothing fails: pages not yet written
// out simply stay cached. Reads of a dropped stretch come from the disk.
class WrittenCache {
  public:
    // For a file (re)opened with `size` bytes already in it.
    void opened(qint64 size) { started_ = size; }
    // Called after bytes up to `end` (an offset in the file) are written.
    void written(int fd, qint64 end);

  private:
    qint64 started_ = 0; // writing-out started up to here
};
