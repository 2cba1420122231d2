/*
 * Builds the manager calls used by sign-in and audit as request bodies and addresses, and reads
 * their answers into Token, CodeByState, User or Error values, all without any I/O. Every address
 * goes through endpoint, and through withQuery when it has a query. Every grant body and query
 * goes through formEncode, so each value is percent-encoded the same way. Successful answers pass
 * through objectOf, which bounds the size and requires a JSON object, before each parser checks
 * the fields it needs. errorOf sorts an error answer into OAuth, Portal, Shape or Http by the
 * fields it finds, and every server text kept for a finding goes through cleanText.
 */
#include "collector/ManagerApi.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <algorithm>
#include <cmath>

namespace ManagerApi {

namespace {

// Longest description kept, in characters: cleanText keeps 199 and adds an ellipsis when the text
// is longer, so the result is at most 200.
constexpr qsizetype maxDescription = 200;

// The documents' names of PortalServerError codes (2020.2 and 2023.2 list
// the same pairs).
QString portalErrorName(int code) {
    static const char* const names[] = {
        "GenericError",
        "AuthenticationRequiredError",
        "AccessDeniedError",
        "EntityCyclicDependencyError",
        "EntityExistsError",
        "EntityNotFoundError",
        "EntityValidationError",
        "OptimisticLockError",
        "RevisionObsoletedError",
        "LdapConnectionError",
        "LdapInvalidCredentialsError",
        "FileConnectionBaseDnError",
        "ModelServerSideError",
        "ReferenceError",
        "ProhibitDeleteError",
        "LicenseManagerError",
        "ResultLimitExceededError",
        "ModelServerNotCompatibleError",
        "NotEnoughFreeSpaceError",
        "ChangeHostError",
        "GSIDConnectionError",
        "GSIDInvalidCredentialsError",
        "TagAlreadyAssignedError",
        "KeyExistsError",
        "NotAllowedError",
        "NotYetAvailableError",
        "InsufficientLicenseError",
    };
    // Codes are 1-based: code 1 is GenericError and code 27 InsufficientLicenseError. Zero,
    // negatives and anything past the table give an empty name, and errorOf then shows the bare
    // number.
    if (code < 1 || code > int(std::size(names)))
        return QString();
    return QString::fromLatin1(names[code - 1]);
}

// A server's text made fit for a finding: the secrets given are cut out (as
// sent and as form-encoded), control characters become spaces, and it is
// cut to a length a line can hold.
QString cleanText(const QString& text, const QByteArrayList& secrets) {
    QString clean = text;
    for (const QByteArray& secret : secrets) {
        if (secret.isEmpty())
            continue;
        clean.replace(QString::fromUtf8(secret), QStringLiteral("…"));
        // The second pass catches a secret echoed in its form-encoded shape. formEncode of the
        // single field x=secret gives "x=" and the encoded value, and mid(2) drops the "x=". For
        // the secret "a b" that is "a%20b".
        clean.replace(QString::fromLatin1(formEncode({{"x", secret}}).mid(2)), QStringLiteral("…"));
    }
    // Control and format characters, such as line breaks or bidirectional marks, become spaces
    // before simplified() folds runs of whitespace, so a finding stays on one line.
    for (QChar& c : clean)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    clean = clean.simplified();
    // Example: a 250-character text becomes its first 199 characters plus the ellipsis, 200 in
    // all.
    if (clean.size() > maxDescription)
        clean = clean.left(maxDescription - 1) + QStringLiteral("…");
    return clean;
}

// Callers pass 200 when a successful answer had the wrong form, or the real status when an error
// answer lacked its expected body.
Error shapeError(int status, const QString& what) {
    Error error;
    error.kind = Error::Shape;
    error.status = status;
    error.description = what;
    return error;
}

// The answer as a JSON object; error (Shape) when it is not one.
std::optional<QJsonObject> objectOf(const QByteArray& body, const QString& call, Error& error) {
    // Size is checked before parsing, so an oversized answer never reaches the JSON parser. With
    // maxAnswerBytes at 1024 * 1024, the message says 1024 KiB.
    if (body.size() > maxAnswerBytes) {
        error = shapeError(200, QStringLiteral("the answer to %1 is larger than %2 KiB")
                                    .arg(call)
                                    .arg(maxAnswerBytes / 1024));
        return std::nullopt;
    }
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
    // Valid JSON that is an array or a scalar is refused, just like broken JSON.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        error = shapeError(200, QStringLiteral("the answer to %1 is not a JSON object").arg(call));
        return std::nullopt;
    }
    return doc.object();
}

// True only for a string with at least one character; a missing key, null, a number or "" all give
// false.
bool nonEmptyString(const QJsonObject& object, const char* key) {
    const QJsonValue value = object.value(QLatin1String(key));
    return value.isString() && !value.toString().isEmpty();
}

} // namespace

// Adds a slash when the base path lacks one, so a base path /bim gives
// /bim/management/client/get-user. The base's query, fragment and user information are dropped, so
// credentials in the base address never reach the request address.
QUrl endpoint(const QUrl& managerBase, const QString& call) {
    QUrl url = managerBase;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("management/client/") + call);
    url.setQuery(QString());
    url.setFragment(QString());
    url.setUserInfo(QString());
    return url;
}

// Pairs are joined with & in the given order. toPercentEncoding with no exceptions leaves only
// letters, digits and -._~ as they are, so "user" and "a+b c" give user=a%2Bb%20c.
QByteArray formEncode(const QList<QPair<QByteArray, QByteArray>>& fields) {
    QByteArray text;
    for (const auto& [name, value] : fields) {
        if (!text.isEmpty())
            text += '&';
        text += name.toPercentEncoding() + '=' + value.toPercentEncoding();
    }
    return text;
}

// The user name is sent as its UTF-8 bytes; the password bytes go as given.
QByteArray passwordGrantBody(const QString& user, const QByteArray& password) {
    // The client library's get_token_by_password_grant.
    return formEncode({{"grant_type", "password"},
                       {"username", user.toUtf8()},
                       {"password", password},
                       {"client_id", clientId}});
}

QByteArray refreshGrantBody(const QByteArray& refreshToken) {
    return formEncode({{"grant_type", "refresh_token"},
                       {"refresh_token", refreshToken},
                       {"client_id", clientId}});
}

QByteArray authorizationCodeGrantBody(const QByteArray& code, const QByteArray& codeVerifier,
                                      const QString& redirectUri) {
    QList<QPair<QByteArray, QByteArray>> fields{{"grant_type", "authorization_code"},
                                                {"code", code},
                                                {"code_verifier", codeVerifier},
                                                {"client_id", clientId}};
    // This is the same empty-or-not test as in authorizeUrl, so a flow that sent no redirect_uri
    // there sends none here.
    if (!redirectUri.isEmpty())
        fields.append({"redirect_uri", redirectUri.toUtf8()});
    return formEncode(fields);
}

namespace {

// Any query the url already had is replaced by the encoded fields.
QUrl withQuery(QUrl url, const QList<QPair<QByteArray, QByteArray>>& fields) {
    // Percent-encoded by formEncode, so that no character of a value is left
    // for QUrl to take as a delimiter.
    url.setQuery(QString::fromLatin1(formEncode(fields)), QUrl::StrictMode);
    return url;
}

} // namespace

// The method is fixed to S256, so codeChallenge must be the S256 hash of the verifier later passed
// to authorizationCodeGrantBody.
QUrl authorizeUrl(const QUrl& managerBase, const QByteArray& state, const QByteArray& codeChallenge,
                  const QString& redirectUri) {
    QList<QPair<QByteArray, QByteArray>> fields{{"client_id", clientId},
                                                {"state", state},
                                                {"code_challenge_method", "S256"},
                                                {"code_challenge", codeChallenge}};
    if (!redirectUri.isEmpty())
        fields.append({"redirect_uri", redirectUri.toUtf8()});
    return withQuery(endpoint(managerBase, QStringLiteral("oauth2/authorize")), fields);
}

QUrl codeByStateUrl(const QUrl& managerBase, const QByteArray& state) {
    return withQuery(
        endpoint(managerBase, QStringLiteral("oauth2/get-authorization-code-by-state")),
        {{"state", state}});
}

// Only an OAuth error with status 401 and the exact code invalid_token counts. The code compared
// is the cleaned one that errorOf kept.
bool Error::isInvalidToken() const {
    return kind == OAuth && status == 401 && code == QLatin1String("invalid_token");
}

// Falls back to whichever part is present, so an Http or Shape error, which has no code, yields
// just its description.
QString Error::finding() const {
    if (code.isEmpty())
        return description;
    if (description.isEmpty())
        return code;
    return code + QStringLiteral(": ") + description;
}

// Shapes are tried in order: an OAuth "error" string wins over a Portal error-code, and only an
// answer with neither becomes Shape (for 430) or Http. An answer larger than maxAnswerBytes is not
// parsed and falls straight to the status-only cases.
Error errorOf(int status, const QByteArray& body, const QByteArrayList& secrets) {
    Error error;
    error.status = status;
    QJsonParseError parseError;
    const QJsonDocument doc = body.size() <= maxAnswerBytes
                                  ? QJsonDocument::fromJson(body, &parseError)
                                  : QJsonDocument();
    // Parse failures and non-object documents give an empty object here, which matches neither
    // error field.
    const QJsonObject object = doc.object();
    const QJsonValue oauth = object.value(QLatin1String("error"));
    const QJsonValue portalCode = object.value(QLatin1String("error-code"));
    if (oauth.isString() && !oauth.toString().isEmpty()) {
        // OauthError; its optional "inner" {error-code, error-message} adds
        // nothing an administrator can act on and is passed over.
        error.kind = Error::OAuth;
        // The code is capped at 64 characters after cleaning, tighter than the 200 of a
        // description.
        error.code = cleanText(oauth.toString(), secrets).left(64);
        error.description =
            cleanText(object.value(QLatin1String("error_description")).toString(), secrets);
        return error;
    }
    // error-code must be a JSON number; a string is not taken as Portal. Example: 6 gives "6
    // EntityNotFoundError", while 99 gives "99".
    if (portalCode.isDouble()) {
        error.kind = Error::Portal;
        const int code = portalCode.toInt();
        const QString name = portalErrorName(code);
        error.code =
            name.isEmpty() ? QString::number(code) : QStringLiteral("%1 %2").arg(code).arg(name);
        error.description =
            cleanText(object.value(QLatin1String("error-message")).toString(), secrets);
        return error;
    }
    // A Portal body is expected with status 430, so its absence is reported as Shape rather than
    // as a plain HTTP status.
    if (status == 430)
        return shapeError(status, QStringLiteral("HTTP 430 without the manager's error-code"));
    error.kind = Error::Http;
    error.description = QStringLiteral("HTTP %1").arg(status);
    // Only 503 gets the retry hint, in step with isRetryable, which tests kind Http and status
    // 503.
    if (status == 503)
        error.description += QStringLiteral(": server unavailable, retry later");
    return error;
}

// Checks run in order: presence, then token_type, then character and range limits. Each failure
// leaves a Shape error with status 200 and never any token text.
std::optional<Token> parseToken(const QByteArray& body, Error& error) {
    const std::optional<QJsonObject> object = objectOf(body, QStringLiteral("oauth2/token"), error);
    if (!object)
        return std::nullopt;
    const QJsonValue type = object->value(QLatin1String("token_type"));
    const QJsonValue expiry = object->value(QLatin1String("access_token_exp"));
    if (!nonEmptyString(*object, "access_token") || !nonEmptyString(*object, "refresh_token") ||
        !nonEmptyString(*object, "user_id") || !expiry.isDouble()) {
        error = shapeError(200, QStringLiteral("the answer to oauth2/token lacks access_token, "
                                               "refresh_token, access_token_exp or user_id"));
        return std::nullopt;
    }
    // A missing token_type is accepted. Any present value other than Bearer, compared without
    // case, is refused, and so is a non-string, whose toString is empty.
    if (!type.isUndefined() &&
        type.toString().compare(QLatin1String("Bearer"), Qt::CaseInsensitive) != 0) {
        error = shapeError(200, QStringLiteral("oauth2/token issued a token of a type other "
                                               "than Bearer"));
        return std::nullopt;
    }
    Token token;
    token.accessToken = object->value(QLatin1String("access_token")).toString().toUtf8();
    token.refreshToken = object->value(QLatin1String("refresh_token")).toString().toUtf8();
    token.userId = object->value(QLatin1String("user_id")).toString();
    // The tokens go into an Authorization field and a form as they are: only
    // visible ASCII (the documents' JWTs are base64url and dots), so that no
    // line break of a server can add a field to our requests.
    const auto visibleAscii = [](const QByteArray& text) {
        // Each token is at most 16 KiB and may hold only bytes from '!' to '~'. Spaces, control
        // characters and every non-ASCII byte fail, whether char is signed or not.
        return text.size() <= qsizetype{16} * 1024 &&
               std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 127; });
    };
    const double seconds = expiry.toDouble();
    // user_id is held to 128 characters. access_token_exp must be finite and between 0 and 1e12
    // seconds, and the qint64 cast below truncates a fraction, so 100.9 becomes 100.
    if (!visibleAscii(token.accessToken) || !visibleAscii(token.refreshToken) ||
        !visibleAscii(token.userId.toUtf8()) || token.userId.size() > 128 ||
        !std::isfinite(seconds) || seconds < 0 || seconds > 1e12) {
        error = shapeError(200, QStringLiteral("the answer to oauth2/token holds a token, user_id "
                                               "or access_token_exp that no client can use"));
        return std::nullopt;
    }
    token.accessExpiresAt = qint64(seconds);
    return token;
}

// "pending" gives succeeded false with no code, so the caller can poll again. "succeeded" without
// a non-empty code, or any other status, becomes a Shape error.
std::optional<CodeByState> parseCodeByState(const QByteArray& body, Error& error) {
    const QString call = QStringLiteral("oauth2/get-authorization-code-by-state");
    const std::optional<QJsonObject> object = objectOf(body, call, error);
    if (!object)
        return std::nullopt;
    const QString status = object->value(QLatin1String("status")).toString();
    if (status == QLatin1String("pending"))
        return CodeByState{};
    if (status == QLatin1String("succeeded") && nonEmptyString(*object, "code"))
        return CodeByState{true, object->value(QLatin1String("code")).toString().toUtf8()};
    error = shapeError(200, QStringLiteral("the answer to %1 is neither pending nor succeeded "
                                           "with a code")
                                .arg(call));
    return std::nullopt;
}

// id must be a non-empty string and username any string, even an empty one; name, active and
// source are optional. Each text is cleaned with no secrets, which bounds its characters and
// length for display.
std::optional<User> parseUser(const QByteArray& body, Error& error) {
    const std::optional<QJsonObject> object = objectOf(body, QStringLiteral("get-user"), error);
    if (!object)
        return std::nullopt;
    if (!nonEmptyString(*object, "id") || !object->value(QLatin1String("username")).isString()) {
        error = shapeError(200, QStringLiteral("the answer to get-user lacks id or username"));
        return std::nullopt;
    }
    User user;
    user.id = cleanText(object->value(QLatin1String("id")).toString(), {});
    user.username = cleanText(object->value(QLatin1String("username")).toString(), {});
    user.name = cleanText(object->value(QLatin1String("name")).toString(), {});
    // active stays unset unless the field is a JSON boolean, so a missing or odd value is kept
    // apart from false.
    const QJsonValue active = object->value(QLatin1String("active"));
    if (active.isBool())
        user.active = active.toBool();
    // A missing or non-object source gives an empty directory service, and the kept value is cut
    // to 32 characters.
    user.directoryService = cleanText(object->value(QLatin1String("source"))
                                          .toObject()
                                          .value(QLatin1String("directoryServiceType"))
                                          .toString(),
                                      {})
                                .left(32);
    return user;
}

} // namespace ManagerApi
