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

  private:
    QString dir_;
    int maxKept_;
};
