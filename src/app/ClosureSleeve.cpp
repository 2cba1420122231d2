#include "app/ClosureSleeve.h"

#include <QPointer>

ClosureSleeve::ClosureSleeve(std::function<void()> closure, QObject* owner)
    : QObject(owner), closure_(std::move(closure)) {}

void ClosureSleeve::invoke() {
    // Keep the closure alive for the call even if the action replaces the sleeve.
    const std::function<void()> closure = closure_;
    if (closure)
        closure();
}
