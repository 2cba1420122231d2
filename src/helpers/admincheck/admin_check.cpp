// orbel-zevra-admin-check: tells whether the user who runs it can get
// administrator rights for ORBEL ZEVRA at all, before the setup application
// asks for anything that a privileged run would need.
//
//   orbel-zevra-admin-check
//
// It asks polkit, without any interaction, about the product's action
// (example.orbel.zevra.run-as-administrator) for its own process, which runs
// as the user in the user's session, and decides with AdministratorDecision.h.
// Nothing is printed.
//
// Exit status: 0 can (root always can), 1 cannot, 2 cannot say (no pkcheck,
// no system bus or polkit daemon, an action polkit does not know, or any
// argument).
#include "AdministratorDecision.h"

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

const char* const kAction = "example.orbel.zevra.run-as-administrator";
const char* const kPkcheck = "/usr/bin/pkcheck";

// pkcheck's exit status for this process, or -1 when it could not be run.
int pkcheckStatus() {
    const std::string self = std::to_string(getpid());
    char* const argv[] = {const_cast<char*>("pkcheck"),    const_cast<char*>("--action-id"),
                          const_cast<char*>(kAction),      const_cast<char*>("--process"),
                          const_cast<char*>(self.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawnError = posix_spawn(&child, kPkcheck, &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawnError != 0)
        return -1;
    int waitStatus = 0;
    while (waitpid(child, &waitStatus, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

// Whether the user is a member of an administrator group, as the group
// database has it (not only the groups this process was started with).
bool inAdministratorGroup() {
    const passwd* user = getpwuid(getuid());
    if (!user)
        return false;
    const std::string name = user->pw_name;
    const gid_t primary = user->pw_gid;
    int count = 64;
    std::vector<gid_t> groups;
    for (;;) {
        groups.resize(static_cast<size_t>(count));
        const int before = count;
        if (getgrouplist(name.c_str(), primary, groups.data(), &count) >= 0)
            break;
        if (count <= before)
            count = before * 2;
    }
    groups.resize(static_cast<size_t>(count));
    for (const gid_t gid : groups) {
        const group* entry = getgrgid(gid);
        if (entry && isAdministratorGroup(entry->gr_name))
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char**) {
    if (argc != 1)
        return kAdministratorUnknown;
    if (getuid() == 0)
        return kAdministratorCan;
    const PolkitAnswer answer = polkitAnswerOfPkcheckStatus(pkcheckStatus());
    return administratorCheckStatus(answer,
                                    answer == PolkitAnswer::Challenge && inAdministratorGroup());
}
