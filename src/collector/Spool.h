#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// The folder of audits that could not be delivered yet, oldest first. Each
// audit is one file, readable by its owner only; at most maxKept are kept,
// the oldest going first when a new one would exceed the bound.
class Spool {
  public:
    Spool(const QString& dir, int maxKept) : dir_(dir), maxKept_(maxKept) {}

    const QString& dir() const { return dir_; }
    // The spooled audit files, oldest first.
    QStringList pending() const;
    // Keeps one audit. Returns its file, or an empty text with *error set.
    // *dropped receives the number of old audits removed to respect the bound.
    QString add(const QByteArray& audit, QString* error, int* dropped);
    bool remove(const QString& file) const;
    // Sets a spooled audit aside as rejected-<name> beside it: kept, never
    // sent again. Returns its new path, or an empty text.
    QString setAside(const QString& file) const;

  private:
    QString dir_;
    int maxKept_;
};

// The right to deliver a spool's audits: an exclusive, non-blocking flock on
// <dir>/.delivery.lock (mode 0600), held while this object lives, so that two
// runs at once never send the same spooled audit.
class SpoolDeliveryLock {
  public:
    enum class State {
        Held,       // this run delivers the spooled audits
        Busy,       // another run holds the lock
        Unwritable, // the folder cannot be written: a delivered audit could not be removed
    };

    explicit SpoolDeliveryLock(const QString& dir);
    ~SpoolDeliveryLock();
    SpoolDeliveryLock(const SpoolDeliveryLock&) = delete;
    SpoolDeliveryLock& operator=(const SpoolDeliveryLock&) = delete;

    State state() const { return state_; }
    // Why the folder cannot be written, for Unwritable.
    const QString& error() const { return error_; }

  private:
    int fd_ = -1;
    State state_ = State::Unwritable;
    QString error_;
};
