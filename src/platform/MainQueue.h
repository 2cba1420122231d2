#pragma once

#include <atomic>
#include <functional>
#include <utility>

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
    // Shared by the guard and its tokens, counted with plain atomics so that
    // the last one to let go, on whichever thread, frees it.
    struct Life {
        std::atomic<long> holders{1};
        std::atomic<bool> alive{true};
    };

    static void letGo(Life* life) {
        if (life && life->holders.fetch_sub(1, std::memory_order_acq_rel) == 1)
            delete life;
    }

  public:
    class Token {
      public:
        Token() = default;
        Token(const Token& other) : life_(other.life_) { hold(); }
        Token(Token&& other) noexcept : life_(std::exchange(other.life_, nullptr)) {}
        Token& operator=(Token other) noexcept {
            std::swap(life_, other.life_);
            return *this;
        }
        ~Token() { letGo(life_); }

        // Whether the guard is gone; asked on the main thread only.
        bool expired() const { return !life_ || !life_->alive.load(std::memory_order_acquire); }

      private:
        friend class MainThreadGuard;
        explicit Token(Life* life) : life_(life) { hold(); }
        void hold() {
            if (life_)
                life_->holders.fetch_add(1, std::memory_order_relaxed);
        }

        Life* life_ = nullptr;
    };

    MainThreadGuard() : life_(new Life) {}
    ~MainThreadGuard() {
        life_->alive.store(false, std::memory_order_release);
        letGo(life_);
    }
    MainThreadGuard(const MainThreadGuard&) = delete;
    MainThreadGuard& operator=(const MainThreadGuard&) = delete;

    Token token() const { return Token(life_); }

  private:
    Life* life_;
};

// Runs work on the main thread later, if the guard behind token still exists then.
void runOnMainQueue(MainThreadGuard::Token token, std::function<void()> work);
