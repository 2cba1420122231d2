#include "standin/Waiting.h"

#include "platform/MainQueue.h"

#include <QTest>

#include <memory>

bool drainMainQueue(int timeoutMs) {
    // The queue runs its work in order: once this marker has run, so has
    // everything queued before it.
    const auto reached = std::make_shared<bool>(false);
    runOnMainQueue([reached] { *reached = true; });
    return QTest::qWaitFor([reached] { return *reached; }, timeoutMs);
}
