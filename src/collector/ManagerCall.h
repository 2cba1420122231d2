#pragma once

#include "collector/ConnectTo.h"
#include "collector/HttpBody.h"
#include "collector/HttpWire.h"

#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QTimer>
#include <memory>

class HostLookup;
struct HostLookupResult;
class QSslSocket;

// One request of the manager API on a connection of our own: straight from
// this machine (no proxy), the name looked up with HostLookup, TLS verified
// against the run's authorities (a connection that fails verification is
// closed before a byte of the request is sent), the answer's head and body
// read under their caps, and the whole call under one hard time limit. A
// redirect is never followed: a 3xx is handed back like any other answer.
// connectTo, when given, may send the connection to another (loopback)
// endpoint; the Host field and the TLS name stay the URL's.
struct ManagerRequest {
    QByteArray method = QByteArrayLiteral("GET");
    QUrl url;
    HttpHeaders headers;    // besides Host, User-Agent, Accept and Connection
    QByteArray body;        // sent with Content-Length when not empty
    QByteArray contentType; // of the body
    qsizetype maxBodyBytes = qsizetype{1024} * 1024;
};

struct ManagerAnswer {
    enum Outcome { Answered, Network, Timeout, Tls, Malformed, TooLarge };
    Outcome outcome = Network;
    HttpHead head;   // Answered
    QByteArray body; // Answered
    QString problem; // why, for the others; never bytes of the answer
};

// Whether a call may pass when tried again: a network error, no answer in
// time, or 503. Such a call is retried after retryDelayMs(first, attempt).
bool isTransient(const ManagerAnswer& answer);
// The pause before retry attempt+1: the first pause, doubled for each earlier retry.
int retryDelayMs(int firstMs, int attempt);

class ManagerCall : public QObject {
    Q_OBJECT
  public:
    ManagerCall(ManagerRequest request, int timeoutMs, const QSslConfiguration& ssl,
                const ConnectToMap* connectTo = nullptr, QObject* parent = nullptr);
    ~ManagerCall() override;

    void start();
    const ManagerAnswer& answer() const { return answer_; }

  Q_SIGNALS:
    void done();

  private:
    void onLookedUp(const HostLookupResult& found);
    void connectNext();
    void onConnected();
    void onSocketError();
    void send();
    void onBytes();
    void onClosed();
    void end(ManagerAnswer::Outcome outcome, const QString& problem);

    enum class Phase { Connecting, Handshake, Exchanging };

    ManagerRequest request_;
    Phase phase_ = Phase::Connecting;
    int timeoutMs_;
    QSslConfiguration ssl_;
    bool https_ = false;
    bool ended_ = false;
    QString host_;
    int port_ = 0;
    ConnectEndpoint dial_; // where the connection goes: host_ and port_ unless mapped
    QTimer timer_;
    std::unique_ptr<HostLookup> lookup_;
    QList<QHostAddress> addresses_;
    qsizetype next_ = 0;
    QSslSocket* socket_ = nullptr;
    HttpHeadReader headReader_;
    std::unique_ptr<HttpBodyReader> bodyReader_;
    ManagerAnswer answer_;
};
