#pragma once

#include "platform/MainQueue.h"

#include <QHostAddress>
#include <QList>
#include <QString>
#include <functional>

// What a name lookup found.
struct HostLookupResult {
    enum Status { Found, NotFound, Failed };
    Status status = Failed;
    QList<QHostAddress> addresses; // in the resolver's order, without repeats
    QString error;                 // why, when nothing was found
};

// Resolves one name with the system resolver on a thread of its own that
// nobody waits for: a resolver that blocks holds neither the check, which
// drops the lookup when its time is up, nor the process, which may leave
// while a lookup is still in flight (see lookupsInFlight()).
class HostLookup {
  public:
    using Done = std::function<void(const HostLookupResult&)>;

    // Starts looking up host; done runs on the main thread with the result,
    // unless this object was destroyed before (the result is then dropped).
    HostLookup(const QString& host, Done done);
    HostLookup(const HostLookup&) = delete;
    HostLookup& operator=(const HostLookup&) = delete;

  private:
    MainThreadGuard guard_;
};

// True while a lookup thread is still in the resolver. The process then ends
// with _exit: a normal exit would not wait for it, but would run the
// destructors of what that thread may still touch.
bool lookupsInFlight();
