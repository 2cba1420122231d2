#pragma once

// Asks the system to let a pipe hold more than its default before its writer
// blocks, so a process that talks a lot keeps writing while its reader is busy.
// Best effort: where the system has no such setting, or refuses, nothing changes.
void widenPipe(int fd);
