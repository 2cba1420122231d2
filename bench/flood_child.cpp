// A collector stand-in that talks a lot: writes ORBEL_FLOOD_BYTES bytes (in
// 100-byte lines) to standard output and the same to standard error, both at
// once, in writes of 40 lines the way a buffered program does. Standard output
// uses upper-case letters and standard error lower-case ones, so each stream's
// bytes can be told apart in a log that interleaves them.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr int lineBytes = 100;
constexpr int linesPerWrite = 40;

// Line n of a stream: its letter, the number in letters, padding, a line feed.
void makeLine(char* line, long n, bool upper) {
    const char base = upper ? 'A' : 'a';
    line[0] = upper ? 'O' : 'e';
    for (int i = 9; i >= 1; --i, n /= 10)
        line[i] = char(base + n % 10);
    std::memset(line + 10, upper ? 'X' : 'x', lineBytes - 11);
    line[lineBytes - 1] = '\n';
}

void flood(int fd, long lines, bool upper) {
    std::string batch(size_t(lineBytes * linesPerWrite), '\0');
    for (long n = 0; n < lines;) {
        const long count = std::min<long>(linesPerWrite, lines - n);
        for (long i = 0; i < count; ++i)
            makeLine(batch.data() + i * lineBytes, n + i, upper);
        const char* at = batch.data();
        size_t left = size_t(count * lineBytes);
        while (left > 0) {
            const ssize_t written = ::write(fd, at, left);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                std::_Exit(3);
            at += written;
            left -= size_t(written);
        }
        n += count;
    }
}

} // namespace

int main() {
    const char* size = std::getenv("ORBEL_FLOOD_BYTES");
    const long lines = (size ? std::atol(size) : 50'000'000L) / lineBytes;
    std::thread err([lines] { flood(STDERR_FILENO, lines, false); });
    flood(STDOUT_FILENO, lines, true);
    err.join();
    return 0;
}
