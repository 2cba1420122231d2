#pragma once

#include <functional>

// The main dispatch queue: work handed to it runs later, in order, on the
// thread that runs the application's event loop.
void runOnMainQueue(std::function<void()> work);
bool isMainThread();
