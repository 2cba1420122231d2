/*
 * Builds spawn attributes that reset only SIGPIPE to its default in the child; the destructor
 * releases them.
 */
#include "SigpipeDefault.h"

#include <csignal>

SigpipeDefault::SigpipeDefault() {
    posix_spawnattr_init(&attributes_);
    sigset_t brokenPipe;
    sigemptyset(&brokenPipe);
    sigaddset(&brokenPipe, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes_, &brokenPipe);
    posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGDEF);
}

SigpipeDefault::~SigpipeDefault() {
    posix_spawnattr_destroy(&attributes_);
}
