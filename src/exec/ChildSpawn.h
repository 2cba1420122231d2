#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <sys/types.h>

// What a child process is started with. Signal dispositions and the signal
// mask are reset to the defaults in the child.
struct ChildSpec {
    enum class Input { Null, Pipe, Inherit };

    QString program; // an absolute path, run as given (no search)
    QStringList arguments;
    std::optional<QStringList> environment; // "NAME=value" entries; none: this process's
    Input input = Input::Null;
    bool errorToNull = false;     // standard error to the null device instead of a pipe
    bool ownProcessGroup = false; // keep terminal job-control signals away from it
    // A session of its own (and so a process group of its own, with no
    // controlling terminal): Ctrl+C or a hang-up in the terminal that started
    // this process does not reach it.
    bool ownSession = false;
};

// A started child and the parent's ends of its pipes (-1 where there is none).
// The parent's ends are non-blocking and closed on exec.
struct SpawnedChild {
    pid_t pid = -1;
    int input = -1;
    int output = -1;
    int error = -1;
};

// Starts the child; on failure returns none with the system's error number.
std::optional<SpawnedChild> spawnChild(const ChildSpec& spec, int* error);

// "ERROR: " style description of a start failure: the program and the system's text.
QString spawnErrorText(const QString& program, int error);

// Opens a pipe whose ends are closed on exec, safely against children that
// spawnChild starts at the same time on other threads.
bool openPipe(int fds[2]);

// Waits for the child's end on a thread of its own, reaps it, and calls ended
// there with its status as a shell reports it: the exit code, or 128 + signal.
void watchChildEnd(pid_t pid, std::function<void(int status)> ended);
