#pragma once

#include <functional>

// Runs the event loop until done() holds or the timeout passes; returns done().
bool waitUntil(const std::function<bool()>& done, int timeoutMs = 10000);
