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
    const int error =
        name.isEmpty() ? EAI_NONAME : getaddrinfo(name.constData(), nullptr, &hints, &list);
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

HostLookup::HostLookup(const QString& host, Done done) {
    ++lookupThreads;
    // The result goes back through the main queue, whose hand-over and the
    // guard's token are safe whenever the thread ends, even during exit.
    // The result is moved, not copied, into the work for the main thread: this
    // thread keeps no share of its lists, which the main thread may change.
    std::thread([token = guard_.token(), done = std::move(done), name = QUrl::toAce(host)] {
        HostLookupResult result = resolve(name);
        runOnMainQueue(token, [done, result = std::move(result)] { done(result); });
        --lookupThreads;
    }).detach();
}

bool lookupsInFlight() {
    return lookupThreads.load() > 0;
}
