#pragma once

#include "platform/Paths.h"
#include "platform/Tools.h"
#include "schedule/ScheduleStatus.h"

#include <optional>

// The machine the status command looks at.
struct StatusSurroundings {
    Paths paths;
    Tools tools;
    SchedulerProbe probe;
};

// This system's, for the program (StatusSurroundings_release.cpp); a build
// with the tests lets a test point it at a stand-in machine
// (StatusSurroundings_tests.cpp). Linked into the orbel-zevra program only.
StatusSurroundings statusSurroundings();

// `orbel-zevra --status [--json]`: when the command line asks for the status,
// answers it on standard output with a Qt Core application only (no window,
// no display needed) and gives back the exit status (docs/schedule-status.md);
// none when it does not ask, and the application starts as usual. Any other
// option beside --status is a usage error (exit status 1).
std::optional<int> answerStatusCommand(int argc, char** argv, StatusSurroundings (*surroundings)());
