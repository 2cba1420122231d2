#pragma once

#include <QString>

class SetupWindowController;

// Ends a flow that failed: the status "Failed." and the line that says why
// (a whole line, with its line feed) in the output log.
void reportFailure(SetupWindowController& controller, const QString& line);
