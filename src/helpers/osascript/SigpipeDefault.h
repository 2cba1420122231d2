#pragma once

#include <spawn.h>

// Spawn attributes under which the child starts with SIGPIPE's default action,
// whatever this process does with it: the commands started here are shell
// scripts, whose pipelines expect a reader that stops to end the writer.
class SigpipeDefault {
  public:
    SigpipeDefault();
    ~SigpipeDefault();
    SigpipeDefault(const SigpipeDefault&) = delete;
    SigpipeDefault& operator=(const SigpipeDefault&) = delete;

    const posix_spawnattr_t* attributes() const { return &attributes_; }

  private:
    posix_spawnattr_t attributes_;
};
