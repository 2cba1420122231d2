#include "standin/Waiting.h"

#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <memory>

bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    if (done())
        return true;
    const QDeadlineTimer deadline(timeoutMs);
    QTimer tick;
    tick.start(5);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool drainMainQueue(int timeoutMs) {
    // The queue runs its work in order: once this marker has run, so has
    // everything queued before it.
    const auto reached = std::make_shared<bool>(false);
    runOnMainQueue([reached] { *reached = true; });
    return waitUntil([reached] { return *reached; }, timeoutMs);
}
