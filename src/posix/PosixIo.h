#pragma once

// Small POSIX helpers shared by the core library and the helper programs: C++
// and POSIX only (no Qt), header-only, so that every program may use them.

#include <cerrno>
#include <cstddef>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace posix {

// Writes all `size` bytes at `data` with `write` (a function like ::write: fd,
// data, size → bytes written or -1), going on after an interrupted or partial
// write. False on the first error; errno then says why (EIO when it wrote
// nothing and gave no reason).
template <typename Write>
bool writeAllWith(int fd, const void* data, std::size_t size, Write write) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, next, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
        next += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The same with ::write.
inline bool writeAll(int fd, const void* data, std::size_t size) {
    return writeAllWith(fd, data, size, [](int to, const void* bytes, std::size_t count) {
        return ::write(to, bytes, count);
    });
}

// The exit status a shell reports for a child's wait status: its exit code,
// 128 plus the signal that ended it, or 1 for anything else.
inline int shellStatus(int waitStatus) {
    if (WIFEXITED(waitStatus))
        return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus))
        return 128 + WTERMSIG(waitStatus);
    return 1;
}

} // namespace posix
