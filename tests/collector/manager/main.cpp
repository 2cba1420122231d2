// orbel-zevra-test-manager CONFIG.json [--tls CERT KEY] [--record DIR]
//
// A fake BIMcloud manager for the collector's tests and benchmark, written
// from the manager API's published OpenAPI documents (2020.2 and 2023.2;
// docs/bimcloud-manager-api.md). It listens on 127.0.0.1 on a free port,
// prints that port and a line feed on standard output, and speaks HTTP/1.1
// (keep-alive), in TLS with --tls (an EC key, as make-test-pki.sh writes).
// --record DIR writes every request whole (request line, header fields,
// body) to DIR/request-N.txt, N counting from 0, before answering it.
//
// Endpoints, under /management/client/:
//   POST oauth2/token        grant_type password | refresh_token |
//                            authorization_code (PKCE plain or S256); a form
//                            body or a JSON one, client_id or client-id
//   GET  oauth2/authorize    an HTML sign-in form (state, client_id,
//                            redirect_uri, code_challenge[_method], username)
//   POST oauth2/authorize    the form: state, username, password; on success
//                            302 to redirect_uri?code=…&state=… or to "/"
//   GET  oauth2/get-authorization-code-by-state?state=
//   GET  get-user?user-id=   GET get-resource?resource-id=
//   POST get-resources-by-criterion?skip=&limit=&sort-by=  (criterion body)
// and GET / (the manager's default page). Anything else is 404 with HTML.
// Errors: OauthError {error, error_description} with 400 (token, authorize),
// 401 invalid_token for a missing, unknown or expired access token, 500 for
// an authorize with a state that already has its code; PortalServerError
// {error-code, error-message} with status 430 (6 not found, 7 validation,
// 17 limit above max_limit).
//
// CONFIG (every key optional):
// {
//   "users": [{"username": "svc", "password": "pw", "id": "…",
//              "active": true, …any other User fields get-user returns}],
//   "client_ids": ["…"],            // token requests from others: invalid_client
//   "access_token_seconds": 3600,   // may be fractional or 0
//   "refresh_token_seconds": 86400,
//   "code_seconds": 300,            // authorization code lifetime
//   "rotate_refresh_tokens": true,  // a used refresh token stops working
//   "resources": {"project": 10000, "resourceGroup": 50},
//                                   // generated, in key order: id
//                                   // 00000000-0000-4000-8000-<n, 12 digits>,
//                                   // name "<type> <k>", $modifiedDate
//                                   // modified_base_ms + (n-1) * modified_step_ms
//   "modified_base_ms": 1700000000000, "modified_step_ms": 1000,
//   "model_servers": [{"name": "…", "connectionUrls": ["…"], …}],
//                                   // resources of type "modelServer" (id
//                                   // 00000000-0000-4000-b000-<i>); generated
//                                   // resources point to them in turn
//                                   // (modelServerId, $modelServerName)
//   "default_limit": 1000, "max_limit": 0,   // 0: no maximum
//   "failures": [{"mode": "unavailable" | "malformed" | "huge" | "html" |
//                         "not_found" | "wrong_shape" | "no_answer",
//                 "path": "get-user",  // under /management/client/; absent: all
//                 "after": 0,          // matching calls answered normally first
//                 "count": 2,          // then this many fail; absent: all after
//                 "bytes": 67108864}]  // "huge": a JSON array of that size
// }
// unavailable: 503 with an HTML body; malformed: 200 JSON cut short; huge: 200
// with a JSON array of "bytes" bytes, written as the client takes it; html:
// 200 with an HTML page; not_found: 404 (all paths: "not a manager");
// wrong_shape: 200 {"unexpected": true}; no_answer: recorded, never answered
// (the connection stays open).
#include "ManagerServer.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    QString configPath, cert, key, recordDir;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString& a = args.at(i);
        auto next = [&] { return i + 1 < args.size() ? args.at(++i) : QString(); };
        if (a == QLatin1String("--tls")) {
            cert = next();
            key = next();
        } else if (a == QLatin1String("--record")) {
            recordDir = next();
        } else {
            configPath = a;
        }
    }
    QJsonObject config;
    if (!configPath.isEmpty()) {
        QFile file(configPath);
        QJsonParseError parseError;
        if (!file.open(QIODevice::ReadOnly) ||
            (config = QJsonDocument::fromJson(file.readAll(), &parseError).object()).isEmpty()) {
            std::fprintf(stderr, "orbel-zevra-test-manager: cannot read %s\n",
                         qPrintable(configPath));
            return 2;
        }
    }
    ManagerWorld world;
    QString error;
    if (!world.load(config, &error)) {
        std::fprintf(stderr, "orbel-zevra-test-manager: %s\n", qPrintable(error));
        return 2;
    }
    ManagerServer server(world, recordDir);
    if ((!cert.isEmpty() && !server.useTls(cert, key)) ||
        !server.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "orbel-zevra-test-manager: cannot listen\n");
        return 2;
    }
    std::printf("%d\n", int(server.serverPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
