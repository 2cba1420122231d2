// The reachability probe on systems whose netcat lacks -G:
//   nc -G SECONDS -z [--] HOST PORT
// Resolves HOST, tries each of its addresses with a connect timeout of SECONDS,
// and exits 0 as soon as one connection is accepted, 1 when none is, and 2 on
// a malformed command line. Nothing is sent over the connection.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Exit statuses: accepted, not accepted (including a host that does not resolve), and a malformed
// command line.
constexpr int kConnected = 0;
constexpr int kNotConnected = 1;
constexpr int kUsage = 2;

int usage(const char* problem) {
    std::fprintf(stderr, "nc: %s\nusage: nc -G SECONDS -z [--] HOST PORT\n", problem);
    return kUsage;
}

// The whole text must be a decimal number from 1 to 3600, so "0", "5s" and an empty string are all
// rejected.
bool parseSeconds(const char* text, int& seconds) {
    if (*text == '\0')
        return false;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > 3600)
        return false;
    seconds = static_cast<int>(value);
    return true;
}

// Waits for a non-blocking connect to finish; true when it was accepted.
bool connectWithin(const addrinfo* address, int seconds) {
    // One socket per address, closed on every path before returning.
    const int fd = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
    if (fd < 0)
        return false;
    // Set with fcntl rather than socket flags, which are not everywhere.
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ||
        fcntl(fd, F_SETFD, FD_CLOEXEC) < 0) {
        close(fd);
        return false;
    }
    bool accepted = false;
    // A connect that completes at once, as it can for a local host, counts as accepted.
    if (connect(fd, address->ai_addr, address->ai_addrlen) == 0) {
        accepted = true;
    } else if (errno == EINPROGRESS) {
        using Clock = std::chrono::steady_clock;
        // The deadline is fixed before the loop, so polls retried after EINTR never extend the
        // total wait.
        const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0)
                break;
            pollfd entry{fd, POLLOUT, 0};
            const int ready = poll(&entry, 1, static_cast<int>(left.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 1) {
                int error = 0;
                socklen_t length = sizeof error;
                // Becoming writable only means the attempt has finished; SO_ERROR tells whether it
                // was accepted or refused.
                accepted = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
            }
            // A timeout (ready is 0) or a poll error ends the wait as not accepted.
            break;
        }
    }
    close(fd);
    return accepted;
}

} // namespace

int main(int argc, char** argv) {
    // The timeout is 4 seconds when -G is not given.
    int seconds = 4;
    bool zeroIo = false;
    int index = 1;
    for (; index < argc; ++index) {
        const std::string arg = argv[index];
        if (arg == "--") {
            ++index;
            break;
        }
        // The first argument that is not an option ends option parsing; a lone "-" is taken as the
        // host.
        if (arg.size() < 2 || arg[0] != '-')
            break;
        if (arg == "-z") {
            zeroIo = true;
        } else if (arg == "-G") {
            if (index + 1 >= argc || !parseSeconds(argv[index + 1], seconds))
                return usage("-G needs a number of seconds");
            ++index;
        } else {
            return usage(("unknown option " + arg).c_str());
        }
    }
    if (!zeroIo)
        return usage("only the -z connection check is supported");
    // Exactly two operands must remain after the options: the host and the port.
    if (argc - index != 2)
        return usage("expected a host and a port");
    const char* host = argv[index];
    const char* port = argv[index + 1];
    if (*host == '\0' || *port == '\0')
        return usage("the host and the port must not be empty");

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* addresses = nullptr;
    // A name that cannot be resolved counts as unreachable (status 1), not as a usage error.
    if (const int error = getaddrinfo(host, port, &hints, &addresses); error != 0) {
        std::fprintf(stderr, "nc: getaddrinfo for host \"%s\" port %s: %s\n", host, port,
                     gai_strerror(error));
        return kNotConnected;
    }
    int result = kNotConnected;
    // Addresses are tried one after another in the resolver's order, so the worst case waits the
    // timeout once per address.
    for (const addrinfo* address = addresses; address; address = address->ai_next) {
        if (connectWithin(address, seconds)) {
            result = kConnected;
            break;
        }
    }
    freeaddrinfo(addresses);
    return result;
}
