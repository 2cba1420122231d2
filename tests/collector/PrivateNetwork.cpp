/*
 * Moves the test program into a network and mount namespace of its own before main, then on
 * request builds a small name-resolution world there. A namespace-scope initializer calls
 * enterPrivateNetwork, which checks that `unshare` works and, if so, re-executes this same
 * executable under it with its original arguments. The environment variable
 * ORBEL_TEST_PRIVATE_NETWORK carries the outcome across the exec: "inside" in the restarted
 * process, otherwise a sentence giving the reason. privateNetworkProblem reads that variable, and
 * preparePrivateNetwork acts only when it reports nothing: it brings loopback up, opens a mute UDP
 * listener on port 53, and bind-mounts generated hosts and resolv.conf files over the system ones.
 */
#include "PrivateNetwork.h"

#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Kept in the environment so it survives the exec; privateNetworkProblem treats an unset value as
// never started.
constexpr const char* stateVariable = "ORBEL_TEST_PRIVATE_NETWORK";
constexpr const char* inside = "inside";

// Without root, --map-root-user makes the caller root in a new user namespace, which is what lets
// unshare create the other namespaces and lets the later ioctl and mount succeed.
std::vector<std::string> unshareCommand() {
    std::vector<std::string> command{"unshare", "--net", "--mount"};
    if (geteuid() != 0)
        command.emplace_back("--map-root-user");
    return command;
}

// The pointers alias the strings inside words, so words must stay alive and unchanged until execvp
// has used them; the final null ends the list as execvp requires.
std::vector<char*> argvOf(std::vector<std::string>& words) {
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    return argv;
}

// Runs command followed by `true`; true when it succeeded.
bool succeeds(std::vector<std::string> command) {
    // command is a copy, so appending leaves the caller's vector intact for the real restart;
    // `true` runs inside the new namespaces, so exit 0 shows they can be made here.
    command.emplace_back("true");
    const pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        // The probe's output is discarded so a failing unshare prints nothing into the test log,
        // and 127 turns an exec failure into a non-zero exit.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv = argvOf(command);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // Waits again when a signal interrupts the wait.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// /proc/self/cmdline ends each argument with a NUL, so "prog\0-v\0" splits into "prog", "-v" and a
// final empty piece, which is dropped; an unreadable file gives an empty vector.
std::vector<std::string> ownArguments() {
    std::vector<std::string> args;
    QFile cmdline(QStringLiteral("/proc/self/cmdline"));
    if (!cmdline.open(QIODevice::ReadOnly))
        return args;
    for (const QByteArray& a : cmdline.readAll().split('\0'))
        args.emplace_back(a.constData(), size_t(a.size()));
    if (!args.empty() && args.back().empty())
        args.pop_back();
    return args;
}

// Before main: start this program again inside a private network, or note why not.
bool enterPrivateNetwork() {
    if (std::getenv(stateVariable))
        return true; // inside already, or the reason it cannot be
    const std::vector<std::string> command = unshareCommand();
    if (!succeeds(command)) {
        setenv(stateVariable,
               "a private network is not possible here: `unshare --net --mount` failed "
               "(it needs root or unprivileged user namespaces)",
               1);
        return true;
    }
    // The restart is `unshare --net --mount [--map-root-user] -- <exe> <arguments>`; the -- stops
    // unshare from reading the test's own options.
    std::vector<std::string> words = command;
    words.emplace_back("--");
    std::vector<std::string> args = ownArguments();
    if (args.empty()) {
        setenv(stateVariable, "cannot read /proc/self/cmdline to start again", 1);
        return true;
    }
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        setenv(stateVariable, "cannot read /proc/self/exe to start again", 1);
        return true;
    }
    // argv[0] may be relative or found through PATH, so it is replaced by the absolute executable
    // path; readlink adds no terminating NUL, hence the explicit length n.
    args.front().assign(exe, size_t(n));
    words.insert(words.end(), args.begin(), args.end());
    // Set before execvp so the restarted process inherits "inside" and its own enterPrivateNetwork
    // returns at once instead of restarting again.
    setenv(stateVariable, inside, 1);
    std::vector<char*> argv = argvOf(words);
    execvp(argv[0], argv.data());
    // execvp returns only on failure, so this overwrites "inside" and the program carries on
    // outside, with a reason.
    setenv(stateVariable, "cannot start unshare", 1);
    return true;
}

// Runs during static initialization, before main, so a successful restart replaces the process
// before any test runs.
const bool entered = enterPrivateNetwork();

// Reads the flags of lo, adds IFF_UP and writes them back, keeping the other flags; the datagram
// socket is only a handle for the ioctls. errno is turned into text before close can change it; an
// empty result means success.
QString bringLoopbackUp() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0)
        return QStringLiteral("socket: ") + QString::fromLocal8Bit(std::strerror(errno));
    ifreq request;
    std::memset(&request, 0, sizeof request);
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString error;
    if (ioctl(fd, SIOCGIFFLAGS, &request) < 0)
        error = QStringLiteral("SIOCGIFFLAGS lo: ");
    else {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        if (ioctl(fd, SIOCSIFFLAGS, &request) < 0)
            error = QStringLiteral("SIOCSIFFLAGS lo: ");
    }
    if (!error.isEmpty())
        error += QString::fromLocal8Bit(std::strerror(errno));
    close(fd);
    return error;
}

// A name server that takes every query and answers none; kept for the program's life.
QString startSilentNameServer() {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address;
    std::memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0)
        return QStringLiteral("name server on 127.0.0.1:53: ") +
               QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

// Writes text to file and bind-mounts it over target, so inside this mount namespace reads of
// target see text. Returns empty on success, else which step failed.
QString bindOver(const QString& file, const QByteArray& text, const char* target) {
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size())
        return QStringLiteral("cannot write ") + file;
    out.close();
    if (mount(QFile::encodeName(file).constData(), target, nullptr, MS_BIND, nullptr) < 0)
        return QStringLiteral("bind mount over ") + QString::fromLatin1(target) +
               QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return QString();
}

// Each step runs only if every earlier one succeeded, so the first failure is returned; loopback
// must be up before the listener can bind 127.0.0.1.
QString prepareOnce() {
    if (!privateNetworkProblem().isEmpty())
        return privateNetworkProblem();
    QString error = bringLoopbackUp();
    if (error.isEmpty())
        error = startSilentNameServer();
    // Static, so the directory holding the mounted files lasts until the program ends rather than
    // being removed on return.
    static QTemporaryDir files;
    if (error.isEmpty())
        error = bindOver(files.filePath(QStringLiteral("hosts")),
                         "127.0.0.1 localhost\n"
                         "127.0.0.1 plain.test\n"
                         "::1 dual.test\n"
                         "127.0.0.1 dual.test\n"
                         "127.0.0.2 dead.test\n"
                         "127.0.0.3 dead.test\n",
                         "/etc/hosts");
    if (error.isEmpty())
        error =
            bindOver(files.filePath(QStringLiteral("resolv.conf")),
                     "nameserver 127.0.0.1\noptions timeout:20 attempts:1\n", "/etc/resolv.conf");
    return error;
}

} // namespace

QString privateNetworkProblem() {
    // entered exists only for its initializer; naming it here marks the variable as used.
    Q_UNUSED(entered);
    const char* state = std::getenv(stateVariable);
    if (state && std::strcmp(state, inside) == 0)
        return QString();
    // Example: with the variable unset the result is "not started in a private network"; with a
    // reason stored, that reason.
    return QString::fromLocal8Bit(state ? state : "not started in a private network");
}

QString preparePrivateNetwork() {
    // The function-local static runs prepareOnce on the first call only; every later call returns
    // that same result, a failure included.
    static const QString error = prepareOnce();
    return error;
}
