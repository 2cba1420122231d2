#pragma once

#include "support/ToolRun.h"

#include <QProcessEnvironment>
#include <QStringList>

// One run of a product script that must end in time: a run still going after
// its time is killed, with everything it started, and counts as hung.
struct BoundedRun : ToolRun {
    bool hung = false;   // still running at the end of its time
    bool killed = false; // ended by a signal (SIGKILL from a test hook, or the kill above)
};

// Runs /bin/bash SCRIPT ARGUMENTS with ENVIRONMENT in a session of its own,
// standard input closed, for at most timeoutMs.
BoundedRun runWithin(const QString& script, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs);
