#pragma once

// Runs the event loop until the work queued on the main queue so far, from
// any thread, has run; false when that takes longer than timeoutMs.
bool drainMainQueue(int timeoutMs = 10000);
