#include "platform/WrittenCache.h"

#include <fcntl.h>

namespace {

constexpr qint64 stretchBytes = qint64(8) << 20;

} // namespace

void WrittenCache::written(int fd, qint64 end) {
    while (end - started_ >= stretchBytes) {
        sync_file_range(fd, started_, stretchBytes, SYNC_FILE_RANGE_WRITE);
        if (started_ >= stretchBytes)
            posix_fadvise(fd, started_ - stretchBytes, stretchBytes, POSIX_FADV_DONTNEED);
        started_ += stretchBytes;
    }
}
