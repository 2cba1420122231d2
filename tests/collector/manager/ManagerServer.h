// The fake manager's HTTP/1.1 side: reads requests (keep-alive, bodies by
// Content-Length), records each one whole, asks ManagerWorld for the answer
// and writes it, a huge one in pieces as the client takes them.
#pragma once

#include "ManagerWorld.h"

#include <QSslConfiguration>
#include <QTcpServer>

class QSslSocket;

class ManagerServer : public QTcpServer {
  public:
    ManagerServer(ManagerWorld& world, const QString& recordDir)
        : world_(world), recordDir_(recordDir) {}
    bool useTls(const QString& certFile, const QString& keyFile);

  protected:
    void incomingConnection(qintptr handle) override;

  private:
    void serve(QSslSocket* socket, const QByteArray& raw, qsizetype headEnd);
    void record(const QByteArray& raw);

    ManagerWorld& world_;
    QString recordDir_;
    QSslConfiguration tls_;
    bool useTls_ = false;
    int count_ = 0;
};
