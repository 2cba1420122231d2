#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

namespace {

// The work itself is handed over under a mutex of its own, not inside the
// event: the event only wakes the main thread, and is made and consumed by Qt
// alone. Background threads may still queue work while the process exits, so
// the queue is never destroyed.
class Waker : public QObject {
    Q_OBJECT

  public:
    using QObject::QObject;
    Q_INVOKABLE void runNext();
};

struct Queue {
    std::mutex lock;
    QObject* receiver = nullptr; // the waker while the application takes work
    std::deque<std::function<void()>> pending;
};

Queue& queue() {
    static Queue* const instance = new Queue;
    return *instance;
}

std::atomic<std::thread::id> mainThreadId{};

void Waker::runNext() {
    std::function<void()> work;
    {
        Queue& q = queue();
        std::lock_guard guard(q.lock);
        if (q.pending.empty())
            return;
        work = std::move(q.pending.front());
        q.pending.pop_front();
    }
    work();
}

// Runs first in the application object's destruction: from here on, work is
// dropped. What is still queued is released here, on the main thread.
void stopTakingWork() {
    std::deque<std::function<void()>> dropped;
    {
        Queue& q = queue();
        std::lock_guard guard(q.lock);
        q.receiver = nullptr;
        dropped.swap(q.pending);
    }
    mainThreadId.store(std::thread::id());
}

void startTakingWork() {
    {
        Queue& q = queue();
        std::lock_guard guard(q.lock);
        // A child of the application object: it goes after stopTakingWork.
        q.receiver = new Waker(QCoreApplication::instance());
        q.pending.clear();
    }
    mainThreadId.store(std::this_thread::get_id());
    qAddPostRoutine(stopTakingWork);
}

} // namespace

// Runs on the main thread each time an application object is constructed.
Q_COREAPP_STARTUP_FUNCTION(startTakingWork)

void runOnMainQueue(std::function<void()> work) {
    Queue& q = queue();
    std::lock_guard guard(q.lock);
    if (!q.receiver)
        return;
    q.pending.push_back(std::move(work));
    QMetaObject::invokeMethod(q.receiver, "runNext", Qt::QueuedConnection);
}

void runOnMainQueue(MainThreadGuard::Token token, std::function<void()> work) {
    runOnMainQueue([token = std::move(token), work = std::move(work)] {
        if (!token.expired())
            work();
    });
}

bool isMainThread() {
    return std::this_thread::get_id() == mainThreadId.load();
}

#include "MainQueue.moc"
