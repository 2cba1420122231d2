#pragma once

#include <QString>
#include <vector>

// A TCP port on 127.0.0.1 that accepts connections while the object lives.
// With fillBacklog, the listener's queue is filled at once so that further
// connection attempts get no answer (the probe runs into its timeout).
class ListeningPort {
  public:
    explicit ListeningPort(bool fillBacklog = false);
    ~ListeningPort();
    ListeningPort(const ListeningPort&) = delete;
    ListeningPort& operator=(const ListeningPort&) = delete;
    QString port() const { return QString::number(port_); }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::vector<int> clients_;
};

// A port on 127.0.0.1 that was just bound and released: nothing listens on it.
QString closedPort();
