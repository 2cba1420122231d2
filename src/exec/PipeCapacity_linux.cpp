#include "exec/PipeCapacity.h"

#include <fcntl.h>

namespace {

// The most an unprivileged process may ask for by default (fs.pipe-max-size).
constexpr int wideBytes = 1 << 20;

} // namespace

void widenPipe(int fd) {
    fcntl(fd, F_SETPIPE_SZ, wideBytes);
}
