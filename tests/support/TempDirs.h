#pragma once

#include "platform/Paths.h"

#include <QString>
#include <QTemporaryDir>
#include <functional>

// A throw-away machine: root/ stands for "/", home/ for the user's home folder.
class TempMachine {
  public:
    TempMachine();
    QString root() const;
    QString home() const;
    Paths paths() const;
    QString path() const { return dir_.path(); }

    // Writes a file below the folder (creating parents); returns its path.
    QString write(const QString& path, const QByteArray& bytes, bool executable = false) const;

  private:
    QTemporaryDir dir_;
};

QByteArray readAllBytes(const QString& path);

// Runs the event loop until pred() holds or the timeout passes; returns pred().
bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 10000);
