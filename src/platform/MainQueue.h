#pragma once

#include <functional>
#include <memory>

// The main dispatch queue: work handed to it from any thread runs later, in
// order, one item per event, on the thread that runs the application's event
// loop. Work handed over before the application object exists or once it is
// being torn down is dropped, so a background thread may outlive it safely.
void runOnMainQueue(std::function<void()> work);
bool isMainThread();

// Marks the life of an object that lives on the main thread, for work queued
// on its behalf from other threads. The object owns a guard and is destroyed
// on the main thread; queued work carries a token and runs only if the guard
// still exists when the main thread gets to it. Tokens may be copied and
// dropped on any thread, but are looked at only on the main thread, so the
// check can never race with the object's destruction.
class MainThreadGuard {
  public:
    using Token = std::weak_ptr<const void>;

    MainThreadGuard() : life_(std::make_shared<int>(0)) {}
    MainThreadGuard(const MainThreadGuard&) = delete;
    MainThreadGuard& operator=(const MainThreadGuard&) = delete;

    Token token() const { return life_; }

  private:
    std::shared_ptr<const void> life_;
};

// Runs work on the main thread later, if the guard behind token still exists then.
void runOnMainQueue(MainThreadGuard::Token token, std::function<void()> work);
