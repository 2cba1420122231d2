#pragma once

#include "platform/Tools.h"

#include <chrono>

// How long a flow waits for the administrator check before going on without
// its answer. The check is a short child process (polkit answers one question
// over the system bus in milliseconds; the directory service likewise), run
// while the window waits, before the flow's first dialog. Two seconds leave
// room for a polkit daemon that the bus starts on demand, and bound what a
// hung daemon can cost; a check that takes longer cannot say, and the flow
// goes on as if it could (the privileged run then names the cause).
inline constexpr std::chrono::milliseconds administratorCheckTimeout{2000};

// Runs the tool table's administrator check for this user and waits for its
// answer, at most `timeout` (the check is then killed). No check command
// (root): Can, without running anything. A check that cannot start, is ended
// by a signal or does not end in time: Unknown.
AdministratorRights
checkAdministratorRights(const Tools& tools,
                         std::chrono::milliseconds timeout = administratorCheckTimeout);
