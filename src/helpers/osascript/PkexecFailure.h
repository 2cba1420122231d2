#pragma once

#include <string>

// The one line (with its line feed) that names why a privileged run failed,
// from what the runner knows: whether the root runner started, the exit
// status, and what pkexec wrote before it would have started the runner.
// Empty when there is nothing to say (the command's own status).
//
// pkexec exits 126 when the authentication was dismissed and 127 for every
// other refusal, with one of its messages on standard error: "Error executing
// command as another user: Not authorized" (polkit says no, or the
// authentication failed or was broken off at a text agent), "... Request
// dismissed", "... No authentication agent found." or "Error creating textual
// authentication agent: ..." (no agent, and no terminal for its own), "Error
// getting authority: ..." (no system bus or polkit daemon), "Cannot run
// program ...: ..." (the runner is missing).
std::string privilegedRunFailureNote(bool runnerStarted, int status, const std::string& pkexecText);
