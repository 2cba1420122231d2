#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <mutex>

// What a name lookup found.
struct HostLookupResult {
    enum Status { Found, NotFound, Failed };
    Status status = Failed;
    QList<QHostAddress> addresses; // in the resolver's order, without repeats
    QString error;                 // why, when nothing was found
};

// Resolves one name with the system resolver on a thread of its own that
// nobody waits for: a resolver that blocks holds neither the check, which
// cancels the lookup when its time is up, nor the process, which may leave
// while a lookup is still in flight (see lookupsInFlight()).
class HostLookup : public std::enable_shared_from_this<HostLookup> {
  public:
    using Done = std::function<void(const HostLookupResult&)>;

    // Starts looking up host; done is called on receiver's thread with the
    // result unless the lookup was cancelled before.
    static std::shared_ptr<HostLookup> start(const QString& host, QObject* receiver, Done done);

    // The result is not wanted any more; done will not be called. Called on
    // the receiver's thread, at the latest when the receiver is destroyed.
    void cancel();

  private:
    HostLookup(QObject* receiver, Done done) : receiver_(receiver), done_(std::move(done)) {}
    void deliver(const HostLookupResult& result);

    std::mutex mutex_;
    QObject* receiver_;
    Done done_;
    bool cancelled_ = false; // read and written on the receiver's thread only
};

// True while a lookup thread is still in the resolver. The process then ends
// with _exit: a normal exit would be held by nothing, but would run the
// destructors of everything that thread may still touch.
bool lookupsInFlight();
