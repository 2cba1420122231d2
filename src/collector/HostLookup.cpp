#include "collector/HostLookup.h"

#include <QUrl>
#include <atomic>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <thread>

namespace {

std::atomic<int> lookupThreads{0};

HostLookupResult resolve(const QByteArray& name) {
    HostLookupResult result;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const int error = getaddrinfo(name.constData(), nullptr, &hints, &list);
    if (error != 0) {
        const bool notFound = error == EAI_NONAME || error == EAI_NODATA;
        result.status = notFound ? HostLookupResult::NotFound : HostLookupResult::Failed;
        result.error = notFound ? QStringLiteral("host not found")
                                : QString::fromLocal8Bit(gai_strerror(error));
        return result;
    }
    for (const addrinfo* a = list; a; a = a->ai_next) {
        const QHostAddress address(a->ai_addr);
        if (!address.isNull() && !result.addresses.contains(address))
            result.addresses << address;
    }
    freeaddrinfo(list);
    result.status =
        result.addresses.isEmpty() ? HostLookupResult::NotFound : HostLookupResult::Found;
    if (result.addresses.isEmpty())
        result.error = QStringLiteral("host not found");
    return result;
}

} // namespace

std::shared_ptr<HostLookup> HostLookup::start(const QString& host, QObject* receiver, Done done) {
    std::shared_ptr<HostLookup> lookup(new HostLookup(receiver, std::move(done)));
    ++lookupThreads;
    std::thread([lookup, name = QUrl::toAce(host)] {
        lookup->deliver(resolve(name.isEmpty() ? QByteArray("") : name));
        --lookupThreads;
    }).detach();
    return lookup;
}

void HostLookup::deliver(const HostLookupResult& result) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!receiver_)
        return;
    // Posted while the receiver is alive (cancel() takes the same lock); a
    // posted call whose receiver is destroyed first is dropped with it.
    QMetaObject::invokeMethod(
        receiver_,
        [self = shared_from_this(), result, done = done_] {
            if (!self->cancelled_)
                done(result);
        },
        Qt::QueuedConnection);
}

void HostLookup::cancel() {
    cancelled_ = true;
    const std::lock_guard<std::mutex> lock(mutex_);
    receiver_ = nullptr;
}

bool lookupsInFlight() {
    return lookupThreads.load() > 0;
}
