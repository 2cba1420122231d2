#pragma once

#include <QString>
#include <functional>

class SetupWindowController;
struct StreamHandlers;

// Ends a flow that failed: the status "Failed." and the line that says why
// (a whole line, with its line feed) in the output log.
void reportFailure(SetupWindowController& controller, const QString& line);

// What a flow adds to the report of the process that ends it.
struct ProcessEndSteps {
    std::function<void()> ended;     // first, however the process ended or failed to start
    std::function<void()> succeeded; // after the status "Done.", when it exited with 0
};

// The handlers of a streamed process whose end is the end of a flow: its
// output goes to the output log as it arrives; exit status 0 sets the status
// "Done."; another exit status, or a process that could not be started, is a
// failure (reportFailure) with "Exit code: N" or "ERROR: " and the reason.
StreamHandlers flowEndingStreamHandlers(SetupWindowController& controller,
                                        const ProcessEndSteps& steps = {});
