#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

// Opens a page in the user's browser through the desktop's opener, as a
// person at the machine would: `/usr/bin/xdg-open URL` on Linux, `/usr/bin/open
// URL` on macOS (systemOpener, per OS in BrowserOpener_*.cpp). The URL is one
// argument; no shell is involved.
//
// The opener is started detached and never waited for: a browser may run for
// hours, and an opener may stay until it ends. Its standard input, output and
// error are the null device, so it holds none of the collector's pipes (the
// window reads the collector's output until it closes). Its environment is the
// one given, which the caller gives without the variables that hold secrets
// (the configured password variables): the browser keeps nothing of them.
class BrowserOpener {
  public:
    BrowserOpener(QString opener, const QProcessEnvironment& environment);

    // The desktop's opener of this OS, by its absolute path.
    static QString systemOpener();

    // Whether the opener was started. On failure *error says why (the opener's
    // path and the system's reason; never the URL, whose query carries the
    // sign-in's state).
    bool open(const QUrl& page, QString* error) const;

    const QString& opener() const { return opener_; }

  private:
    QString opener_;
    QProcessEnvironment environment_;
};
