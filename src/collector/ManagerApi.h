#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QString>
#include <QUrl>
#include <optional>

// The pieces of the servers' manager API that the collector's sign-in and
// audit use, as pure functions: request bodies, addresses, and the reading of
// answers. Facts come from the manager's published OpenAPI documents
// (versions 2020.2 and 2023.2, "BIMcloud API") and the small client library
// published beside them (lib/managerapi.py, lib/workflow.py); each is named
// where it is used. Nothing here sends or logs anything.
//
// 2020.2 documents only session calls (create-session); the OAuth 2 calls
// below (oauth2/authorize, oauth2/token, oauth2/get-authorization-code-by-state,
// get-user) are those of 2023.2. get-resource and get-resources-by-criterion are
// in both, under the same paths.

namespace ManagerApi {

// Our own client id, sent with every grant and on the authorize page. The
// documents' example is a domain name ("example.com"); the value is the
// client's to choose and the servers take it as given.
inline constexpr char clientId[] = "orbel-zevra-collector";

// The address of a call under the manager's base address: 2023.2 places
// every call under "/management/client/" (for example "oauth2/token",
// "get-user"), below whatever path the base already has.
QUrl endpoint(const QUrl& managerBase, const QString& call);

// application/x-www-form-urlencoded: UTF-8, every byte but ALPHA, DIGIT and
// "-._~" as %XX, spaces included (as %20, never "+", so that no reader can take
// a "+" of a password for a space).
QByteArray formEncode(const QList<QPair<QByteArray, QByteArray>>& fields);

// The bodies for POST oauth2/token, with Content-Type
// application/x-www-form-urlencoded and the field names that the client library
// sends (grant_type, username, password, refresh_token, code, client_id).
// 2023.2's GetTokenRequest schema declares a JSON body with "client-id"; the
// library, which the servers answer, sends the form, and so do we.
QByteArray passwordGrantBody(const QString& user, const QByteArray& password);
QByteArray refreshGrantBody(const QByteArray& refreshToken);
// code_verifier is 2023.2's PKCE field; redirect_uri only when the authorize
// page was given one ("only the same URI is allowed").
QByteArray authorizationCodeGrantBody(const QByteArray& code, const QByteArray& codeVerifier,
                                      const QString& redirectUri = QString());

// GET oauth2/authorize: client_id, state (16 to 2048 characters), the S256
// code challenge, and redirect_uri when given (else the manager's own page).
QUrl authorizeUrl(const QUrl& managerBase, const QByteArray& state, const QByteArray& codeChallenge,
                  const QString& redirectUri = QString());

// GET oauth2/get-authorization-code-by-state?state=...
QUrl codeByStateUrl(const QUrl& managerBase, const QByteArray& state);

// What a call of the manager answered when it did not do what was asked.
struct Error {
    enum Kind {
        None,
        // 2023.2 OauthError {error, error_description}: 400 and 500 of the
        // token endpoint, 401 invalid_token of the other calls.
        OAuth,
        // PortalServerError {error-code, error-message} with status 430, which
        // the client library reads as the manager's own errors.
        Portal,
        // A status the documents give no body for (503 among them), or an
        // answer that is not what the call documents: not JSON (an HTML page of
        // something that is no manager), or JSON of another shape.
        Http,
        Shape,
    };
    Kind kind = None;
    int status = 0;
    // OAuth: the error name ("invalid_grant"); Portal: the number and, when
    // documented, its name ("6 EntityNotFoundError"); Http/Shape: empty.
    QString code;
    // The server's description, or ours for Http and Shape; printable, at
    // most 200 characters, and without the secrets the reader was given.
    QString description;

    bool isError() const { return kind != None; }
    // 401 invalid_token: the access token expired, sign in again with the
    // refresh token (the client library does that once).
    bool isInvalidToken() const;
    // 503 "Server unavailable, retry the request later."
    bool isRetryable() const { return kind == Http && status == 503; }
    // One line for a finding: "invalid_grant: Invalid credentials".
    QString finding() const;
};

// The error an answer of status (not 2xx) carries. Every text is cleaned of
// the secrets given (the password, tokens) before it is kept.
Error errorOf(int status, const QByteArray& body, const QByteArrayList& secrets);

// A token answer (2023.2 GetTokenResponse). No text of this type is ever
// printed: it holds the tokens.
struct Token {
    QByteArray accessToken;
    QByteArray refreshToken;
    // access_token_exp: UNIX seconds.
    qint64 accessExpiresAt = 0;
    QString userId;
};

// Reads a 200 answer of oauth2/token: access_token, refresh_token and user_id
// non-empty strings, access_token_exp a number, token_type "Bearer" (the only
// type the documents give) when present. A wrong shape sets error (Shape).
std::optional<Token> parseToken(const QByteArray& body, Error& error);

// A 200 answer of oauth2/get-authorization-code-by-state (2023.2
// GetAuthenticationCodeByStateResponse): "pending", or "succeeded" with the code.
struct CodeByState {
    bool succeeded = false;
    QByteArray code;
};
std::optional<CodeByState> parseCodeByState(const QByteArray& body, Error& error);

// The part of the service user's record (get-user, 2023.2 User) that an
// administrator needs to see whether the account the audit signs in with is
// the one meant and still fit for the job: its id, user name and display
// name, whether it is active ("an inactive user may not log in") and whether
// it comes from a directory service (source.directoryServiceType "ldap": its
// password then changes in the directory, not on the manager). The e-mail
// address, directory ids and principal, mapped properties, colour,
// notification settings and permission set id are not kept: personal data or
// nothing an audit can act on.
struct User {
    QString id;
    QString username;
    QString name;
    std::optional<bool> active;
    // "ldap", or empty for the manager's own users.
    QString directoryService;
};
std::optional<User> parseUser(const QByteArray& body, Error& error);

// Answers of the manager's JSON calls larger than this are not read.
inline constexpr qsizetype maxAnswerBytes = qsizetype{1024} * 1024;

} // namespace ManagerApi
