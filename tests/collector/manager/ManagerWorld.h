// What the fake manager holds and how it answers: users, tokens, sign-in
// states and generated resources, configured from the JSON document that
// main.cpp describes. Answers follow the manager API's OpenAPI documents
// (docs/bimcloud-manager-api.md); no network code here.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrlQuery>
#include <vector>

// One HTTP request as the server read it.
struct ManagerRequest {
    QByteArray method;
    QString path;                          // without the query
    QUrlQuery query;                       // decoded
    QHash<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
};

// One answer. A huge answer has hugeBytes > 0 and is written in pieces by the
// server (a JSON array of that many bytes) instead of body.
struct ManagerReply {
    int status = 200;
    QByteArray contentType = "application/json";
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    qint64 hugeBytes = 0;
    bool silent = false; // never answered
};

class ManagerWorld {
  public:
    // Reads the configuration; on failure returns false with a message in *error.
    bool load(const QJsonObject& config, QString* error);
    ManagerReply answer(const ManagerRequest& request);

  private:
    struct Token {
        QString userId;
        qint64 expiresMs = 0;
    };
    struct SignInState {
        QString clientId, redirectUri, challenge, challengeMethod;
        QString code; // empty while pending
    };
    struct Code {
        QString state, userId;
        qint64 expiresMs = 0;
    };
    struct Resource {
        QString id, type, name;
        qint64 modified = 0;
        int server = -1; // index into servers_, or -1
    };
    struct Failure {
        QString mode, path;
        int after = 0, count = -1; // count -1: without end
        qint64 bytes = 64 * 1024 * 1024;
        int seen = 0;
    };

    ManagerReply failureFor(const QString& endpoint);
    ManagerReply token(const ManagerRequest& request);
    ManagerReply issueTokens(const QString& userId);
    ManagerReply authorizePage(const ManagerRequest& request);
    ManagerReply authorizeSubmit(const ManagerRequest& request);
    ManagerReply codeByState(const ManagerRequest& request);
    ManagerReply getUser(const ManagerRequest& request);
    ManagerReply getResource(const ManagerRequest& request);
    ManagerReply resourcesByCriterion(const ManagerRequest& request);
    // The signed-in user of a Bearer access token, or an error reply in *refusal.
    bool authorised(const ManagerRequest& request, ManagerReply* refusal);
    QJsonObject resourceRecord(qsizetype index) const;
    QJsonObject findUser(const QString& field, const QString& value) const;

    QJsonArray users_;
    QJsonArray servers_; // model server records, served as resources of type "modelServer"
    std::vector<Resource> resources_;
    QHash<QString, Token> accessTokens_, refreshTokens_;
    QHash<QString, SignInState> states_;
    QHash<QString, Code> codes_;
    QList<Failure> failures_;
    QStringList clientIds_;
    double accessSeconds_ = 3600, refreshSeconds_ = 86400, codeSeconds_ = 300;
    bool rotateRefresh_ = true;
    int defaultLimit_ = 1000, maxLimit_ = 0;
    // The matching resources of the last query, kept so that paging through a
    // large server costs one pass.
    QByteArray lastKey_;
    std::vector<qsizetype> lastMatch_;
};
