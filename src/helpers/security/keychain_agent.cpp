// orbel-zevra-keychain-agent: the keychain agent of a login (KeychainAgent.h).
// The keychain tool starts it when a lookup reaches a System keychain the user
// may not read and no agent answers; it reads through pkexec and the keychain
// reader, and ends after --idle-seconds (300 unless given) without a request.
//
//   orbel-zevra-keychain-agent [--idle-seconds N]
//
// Exit status: 0 ended after the idle time; 1 no private runtime folder
// ($XDG_RUNTIME_DIR) or the socket cannot be made; 2 usage.
#include "KeychainAgent.h"
#include "SystemKeychainReader.h"

#include <QByteArray>

#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// As long as polkit keeps an administrator's authentication.
constexpr int kDefaultIdleSeconds = 300;

int usage() {
    std::fprintf(stderr, "usage: orbel-zevra-keychain-agent [--idle-seconds N]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    int idleSeconds = kDefaultIdleSeconds;
    if (argc == 3 && std::strcmp(argv[1], "--idle-seconds") == 0) {
        bool ok = false;
        idleSeconds = QByteArray(argv[2]).toInt(&ok);
        if (!ok || idleSeconds <= 0 || idleSeconds > 24 * 3600)
            return usage();
    } else if (argc != 1) {
        return usage();
    }
    std::signal(SIGPIPE, SIG_IGN);
    const std::optional<QString> folder = keychain_agent::privateFolder();
    if (!folder) {
        std::fprintf(stderr, "orbel-zevra-keychain-agent: no private runtime folder "
                             "(XDG_RUNTIME_DIR)\n");
        return 1;
    }
    keychain_agent::Server server(*folder, &SystemKeychainReader::findThroughPkexec,
                                  std::chrono::seconds(idleSeconds));
    return server.run();
}
