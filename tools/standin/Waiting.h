#pragma once

#include <functional>

// Runs the event loop of the main thread until done() holds or timeoutMs have
// passed; returns done(). Between events the thread sleeps in the event loop;
// a short tick wakes it for conditions that no event announces (a file that
// appears, a value another thread sets).
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);

// Runs the event loop until the work queued on the main queue so far, from
// any thread, has run; false when that takes longer than timeoutMs.
bool drainMainQueue(int timeoutMs = 10000);
