// orbel-zevra-root-runner: runs one command text with /bin/sh as root. The
// product's AppleScript runner (osascript) starts it through pkexec, so that
// polkit asks for the product's own action ("ORBEL ZEVRA needs administrator
// rights to change the scheduled collector."), whose exec.path names this file.
//
//   orbel-zevra-root-runner [--announce-start] < COMMAND-TEXT
//
// With --announce-start (osascript gives it through pkexec), the runner first
// writes the line "orbel-zevra-root-runner: started" to standard error, so
// that osascript can tell pkexec's own messages from the command's.
//
// The command text comes on standard input, never as an argument: it may hold
// secrets (the schedule helper's command line), and the argument lists of
// root's processes can be read by every user. The shell reads it the same
// way, wrapped in one brace group: the whole text is read before any of it
// runs, and the commands themselves read from /dev/null, not from the text.
//
// Exit status: the command's; 1 when it cannot run (not root, no text, no
// shell); 2 for any other argument.
#include "SigpipeDefault.h"
#include "StartGate.h"
#include "posix/PosixIo.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

constexpr size_t kMaxCommandText = size_t{16} * 1024 * 1024;

int complain(const char* message) {
    std::fprintf(stderr, "orbel-zevra-root-runner: %s\n", message);
    return 1;
}

bool readAll(int fd, std::string* text) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        text->append(buffer, static_cast<size_t>(n));
        if (text->size() > kMaxCommandText)
            return false;
    }
}

} // namespace

int main(int argc, char** argv) {
    const bool announce = argc == 2 && argv[1] == kRootRunnerAnnounceOption;
    if (argc != 1 && !announce) {
        std::fprintf(stderr, "usage: orbel-zevra-root-runner [--announce-start] < COMMAND-TEXT\n");
        return 2;
    }
    if (announce)
        posix::writeAll(STDERR_FILENO, kRootRunnerStartLine.data(), kRootRunnerStartLine.size());
    if (geteuid() != 0)
        return complain("must run as root (started through pkexec)");
    std::string text;
    if (!readAll(STDIN_FILENO, &text))
        return complain("cannot read the command text from standard input");
    if (text.empty())
        return complain("no command text on standard input");

    signal(SIGPIPE, SIG_IGN); // the shell may stop reading on a syntax error
    int script[2];
    if (pipe(script) != 0)
        return complain(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, script[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&actions, script[0]);
    posix_spawn_file_actions_addclose(&actions, script[1]);
    char* const shell[] = {const_cast<char*>("sh"), const_cast<char*>("-s"), nullptr};
    pid_t child = 0;
    const SigpipeDefault attributes;
    const int spawnError =
        posix_spawn(&child, "/bin/sh", &actions, attributes.attributes(), shell, environ);
    posix_spawn_file_actions_destroy(&actions);
    close(script[0]);
    if (spawnError != 0) {
        close(script[1]);
        return complain(std::strerror(spawnError));
    }
    const std::string wrapped = "{\n" + text + "\n} </dev/null\n";
    posix::writeAll(script[1], wrapped.data(), wrapped.size());
    close(script[1]);

    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
        if (errno != EINTR)
            return 1;
    }
    return posix::shellStatus(status);
}
