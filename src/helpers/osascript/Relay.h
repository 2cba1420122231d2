#pragma once

// Runs a program with its standard output and standard error relayed to ours
// and returns its exit status as a shell reports it, or -1 with errno set when
// it cannot be started. Its standard input is ours, or, when `input` is given,
// a pipe that carries those bytes and then ends.
//
// The command must run to its end whatever happens to whoever reads us: when
// our standard output or error is closed (the setup application has quit),
// the relay stops writing there but keeps draining the command's output, so
// the command never meets a closed pipe. SIGPIPE and SIGHUP are ignored here
// and in the command (an ignored signal stays ignored across exec).
// With a gate, standard error passes through it (StartGate.h).
#include <string>

class StartGate;

int runRelayed(const char* path, char* const argv[], const std::string* input = nullptr,
               StartGate* errorGate = nullptr);
