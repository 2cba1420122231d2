/*
 * Simulates the manager's side of sign-in and resource lookup, with all state held in memory. load
 * reads users, token lifetimes, allowed client ids, model servers, generated resources and
 * scripted failures from a JSON configuration. answer routes each request by its path, after first
 * letting a scripted failure take over the call. Sign-in goes authorizePage, then authorizeSubmit,
 * then codeByState or the redirect, then token, which shares the states_, codes_ and token maps
 * along the way. The resource endpoints need a live access token, and criterion queries cache
 * their last match list so that paging repeats no scan.
 */
#include "ManagerWorld.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <algorithm>

namespace {

// Prefix of every API path; answer strips it, so routing and failure paths use the part after it.
const QString kApi = QStringLiteral("/management/client/");

qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// Random bytes as unpadded base64url: 32 bytes give 43 characters and 24 bytes give 32.
QString randomText(int bytes) {
    QByteArray raw(bytes, '\0');
    for (char& c : raw)
        c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(
        raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// Compact JSON, which also serves as the criterion part of the query cache key.
QByteArray json(const QJsonObject& o) {
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

ManagerReply reply(int status, const QJsonObject& o) {
    ManagerReply r;
    r.status = status;
    r.body = json(o);
    return r;
}

// OauthError of the token, authorize and data endpoints.
ManagerReply oauthError(int status, const QString& error, const QString& description) {
    // Same JSON shape for every status it is given: 400 from token and authorize, 401 from
    // authorised, and 500 from a reused state.
    return reply(status, QJsonObject{{QStringLiteral("error"), error},
                                     {QStringLiteral("error_description"), description}});
}

// PortalServerError, answered with the manager's own status 430.
ManagerReply portalError(int code, const QString& message) {
    // The error code goes in the body: 6 for not found, 7 for validation and 17 for a limit above
    // the cap.
    return reply(430, QJsonObject{{QStringLiteral("error-code"), code},
                                  {QStringLiteral("error-message"), message}});
}

ManagerReply html(int status, const QString& page) {
    ManagerReply r;
    r.status = status;
    r.contentType = "text/html; charset=utf-8";
    r.body = page.toUtf8();
    return r;
}

// The fields of a token request: the documents describe a JSON body with
// "client-id"; the maker's client library sends a form with "client_id".
// Both are read.
QUrlQuery tokenFields(const ManagerRequest& request) {
    QUrlQuery fields;
    if (request.headers.value("content-type").startsWith("application/json")) {
        const QJsonObject o = QJsonDocument::fromJson(request.body).object();
        for (auto it = o.begin(); it != o.end(); ++it)
            fields.addQueryItem(it.key(), it.value().toString());
    } else {
        fields.setQuery(
            QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    }
    if (!fields.hasQueryItem(QStringLiteral("client_id")) &&
        fields.hasQueryItem(QStringLiteral("client-id")))
        fields.addQueryItem(QStringLiteral("client_id"),
                            fields.queryItemValue(QStringLiteral("client-id")));
    return fields;
}

// Fully decoded, so percent escapes in a query or form value are resolved.
QString field(const QUrlQuery& q, const char* name) {
    return q.queryItemValue(QLatin1String(name), QUrl::FullyDecoded);
}

QString escaped(const QString& s) {
    return s.toHtmlEscaped();
}

// Compares a resource field with a criterion's value: numbers as numbers,
// everything else as text. Returns <0, 0 or >0.
int compare(const QJsonValue& a, const QJsonValue& b) {
    // Only when both sides are numbers. Otherwise both are compared as text, so 10 against "9"
    // compares "10" with "9" and comes out lower. A missing field reads as empty text.
    if (a.isDouble() && b.isDouble())
        return a.toDouble() < b.toDouble() ? -1 : (a.toDouble() > b.toDouble() ? 1 : 0);
    return QString::compare(a.toVariant().toString(), b.toVariant().toString());
}

// "%" any text, "_" one character, as in SQL LIKE, without regard to case.
bool like(const QString& text, const QString& pattern) {
    // Every other character is regex-escaped. For example, "proj_%" becomes "proj..*", anchored,
    // and matches "Project 12".
    QString rx;
    for (const QChar c : pattern)
        rx += c == QLatin1Char('%')   ? QStringLiteral(".*")
              : c == QLatin1Char('_') ? QStringLiteral(".")
                                      : QRegularExpression::escape(QString(c));
    return QRegularExpression(QRegularExpression::anchoredPattern(rx),
                              QRegularExpression::CaseInsensitiveOption)
        .match(text)
        .hasMatch();
}

// Evaluates the documented operators ($and, $or, $eq, $ne, $like, $gt, $gte,
// $lt, $lte, $not); an empty object matches everything. Returns false with
// *bad set for anything else.
bool matches(const QJsonObject& criterion, const QJsonObject& record, QString* bad) {
    // Keys at one level must all hold, so an object with several operators acts as an implicit
    // $and. The caller passes an empty *bad, and a non-empty *bad after any recursive call means
    // the whole criterion is rejected.
    for (auto it = criterion.begin(); it != criterion.end(); ++it) {
        const QString op = it.key();
        if (op == QLatin1String("$and") || op == QLatin1String("$or")) {
            if (!it.value().isArray()) {
                *bad = op + QStringLiteral(" needs an array");
                return false;
            }
            // An empty $and array matches and an empty $or array does not. Array parts that are
            // not objects become empty objects, which match everything.
            const bool all = op == QLatin1String("$and");
            bool result = all;
            for (const QJsonValue& part : it.value().toArray()) {
                const bool m = matches(part.toObject(), record, bad);
                if (!bad->isEmpty())
                    return false;
                result = all ? (result && m) : (result || m);
            }
            if (!result)
                return false;
            continue;
        }
        if (op == QLatin1String("$not")) {
            // A $not whose value is not an object tests the empty object, which matches, so the
            // $not fails for every record.
            const bool m = matches(it.value().toObject(), record, bad);
            if (!bad->isEmpty() || m)
                return false;
            continue;
        }
        static const QStringList comparisons{QStringLiteral("$eq"),   QStringLiteral("$ne"),
                                             QStringLiteral("$like"), QStringLiteral("$gt"),
                                             QStringLiteral("$gte"),  QStringLiteral("$lt"),
                                             QStringLiteral("$lte")};
        if (!comparisons.contains(op) || !it.value().isObject()) {
            *bad = QStringLiteral("unknown operator ") + op;
            return false;
        }
        // Each term names a record field and the value to compare it with.
        const QJsonObject terms = it.value().toObject();
        for (auto t = terms.begin(); t != terms.end(); ++t) {
            const QJsonValue have = record.value(t.key());
            bool ok = false;
            // $like treats a missing field as empty text, and $ne counts a missing field as
            // different. The ordering operators and $eq never match a missing field.
            if (op == QLatin1String("$like"))
                ok = like(have.toVariant().toString(), t.value().toString());
            else if (op == QLatin1String("$ne"))
                ok = have.isUndefined() || compare(have, t.value()) != 0;
            else if (have.isUndefined())
                ok = false;
            else {
                const int c = compare(have, t.value());
                ok = op == QLatin1String("$eq")    ? c == 0
                     : op == QLatin1String("$gt")  ? c > 0
                     : op == QLatin1String("$gte") ? c >= 0
                     : op == QLatin1String("$lt")  ? c < 0
                                                   : c <= 0;
            }
            if (!ok)
                return false;
        }
    }
    return true;
}

} // namespace

bool ManagerWorld::load(const QJsonObject& config, QString* error) {
    // Users are replaced wholesale. Each one without a username stops the load; missing id, type,
    // name and active get defaults, with ids numbered from the user's position starting at 1.
    users_ = config.value(QStringLiteral("users")).toArray();
    for (qsizetype i = 0; i < users_.size(); ++i) {
        QJsonObject u = users_.at(i).toObject();
        if (u.value(QStringLiteral("username")).toString().isEmpty()) {
            *error = QStringLiteral("every user needs a username");
            return false;
        }
        if (!u.contains(QStringLiteral("id")))
            u.insert(
                QStringLiteral("id"),
                QStringLiteral("00000000-0000-4000-a000-%1").arg(i + 1, 12, 10, QLatin1Char('0')));
        if (!u.contains(QStringLiteral("type")))
            u.insert(QStringLiteral("type"), QStringLiteral("user"));
        if (!u.contains(QStringLiteral("name")))
            u.insert(QStringLiteral("name"), u.value(QStringLiteral("username")));
        if (!u.contains(QStringLiteral("active")))
            u.insert(QStringLiteral("active"), true);
        users_[i] = u;
    }
    // Missing lifetimes keep the member's current value. rotate_refresh_tokens defaults to true,
    // default_limit to 1000, and max_limit to 0, which resourcesByCriterion reads as no cap. An
    // empty client_ids list lets token accept any client.
    accessSeconds_ = config.value(QStringLiteral("access_token_seconds")).toDouble(accessSeconds_);
    refreshSeconds_ =
        config.value(QStringLiteral("refresh_token_seconds")).toDouble(refreshSeconds_);
    codeSeconds_ = config.value(QStringLiteral("code_seconds")).toDouble(codeSeconds_);
    rotateRefresh_ = config.value(QStringLiteral("rotate_refresh_tokens")).toBool(true);
    defaultLimit_ = config.value(QStringLiteral("default_limit")).toInt(1000);
    maxLimit_ = config.value(QStringLiteral("max_limit")).toInt(0);
    for (const QJsonValue& id : config.value(QStringLiteral("client_ids")).toArray())
        clientIds_ << id.toString();

    const QJsonArray servers = config.value(QStringLiteral("model_servers")).toArray();
    for (qsizetype i = 0; i < servers.size(); ++i) {
        QJsonObject s = servers.at(i).toObject();
        if (!s.contains(QStringLiteral("id")))
            s.insert(
                QStringLiteral("id"),
                QStringLiteral("00000000-0000-4000-b000-%1").arg(i + 1, 12, 10, QLatin1Char('0')));
        if (!s.contains(QStringLiteral("name")))
            s.insert(QStringLiteral("name"), QStringLiteral("Model Server %1").arg(i + 1));
        // The type is forced, and each server also becomes a resource whose server index is its
        // own position, which resourceRecord uses to return the configured object.
        s.insert(QStringLiteral("type"), QStringLiteral("modelServer"));
        servers_.append(s);
        resources_.push_back(Resource{
            s.value(QStringLiteral("id")).toString(), QStringLiteral("modelServer"),
            s.value(QStringLiteral("name")).toString(),
            static_cast<qint64>(s.value(QStringLiteral("$modifiedDate")).toDouble()), int(i)});
    }

    const qint64 base = static_cast<qint64>(
        config.value(QStringLiteral("modified_base_ms")).toDouble(1700000000000.0));
    const qint64 step =
        static_cast<qint64>(config.value(QStringLiteral("modified_step_ms")).toDouble(1000.0));
    const QJsonObject counts = config.value(QStringLiteral("resources")).toObject();
    // n runs across all resource types, so ids, modified times and server assignment continue from
    // one type to the next. With two servers, counts of 3 and the default step, the three
    // resources get servers 0, 1, 0, ids ending 1 to 3, and modified times base, base+1000 and
    // base+2000. With no servers the index is -1.
    qint64 n = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const qint64 count = static_cast<qint64>(it.value().toDouble());
        for (qint64 k = 0; k < count; ++k, ++n) {
            const int server = servers_.isEmpty() ? -1 : int(n % servers_.size());
            resources_.push_back(Resource{
                QStringLiteral("00000000-0000-4000-8000-%1").arg(n + 1, 12, 10, QLatin1Char('0')),
                it.key(), QStringLiteral("%1 %2").arg(it.key()).arg(k + 1), base + n * step,
                server});
        }
    }

    for (const QJsonValue& v : config.value(QStringLiteral("failures")).toArray()) {
        const QJsonObject f = v.toObject();
        Failure failure;
        failure.mode = f.value(QStringLiteral("mode")).toString();
        static const QStringList modes{QStringLiteral("unavailable"), QStringLiteral("malformed"),
                                       QStringLiteral("huge"),        QStringLiteral("html"),
                                       QStringLiteral("not_found"),   QStringLiteral("wrong_shape"),
                                       QStringLiteral("no_answer")};
        // An unknown mode fails the whole load. after defaults to 0 and count to -1, which means
        // no end; a missing bytes keeps the Failure's own default.
        if (!modes.contains(failure.mode)) {
            *error = QStringLiteral("unknown failure mode: ") + failure.mode;
            return false;
        }
        failure.path = f.value(QStringLiteral("path")).toString();
        failure.after = f.value(QStringLiteral("after")).toInt(0);
        failure.count = f.value(QStringLiteral("count")).toInt(-1);
        failure.bytes =
            static_cast<qint64>(f.value(QStringLiteral("bytes")).toDouble(double(failure.bytes)));
        failures_ << failure;
    }
    return true;
}

ManagerReply ManagerWorld::answer(const ManagerRequest& request) {
    // Paths outside the API prefix are used as they are, so the root page and unknown paths can
    // still be matched by a failure path.
    const QString endpoint =
        request.path.startsWith(kApi) ? request.path.mid(kApi.size()) : request.path;
    // Failures come before routing, so they also hit unknown paths, and any status other than 0
    // replaces the normal answer.
    ManagerReply failed = failureFor(endpoint);
    if (failed.status != 0)
        return failed;

    const bool get = request.method == "GET", post = request.method == "POST";
    // The root page answers a plain GET so a client can see that a manager is there.
    if (request.path == QLatin1String("/") && get)
        return html(200, QStringLiteral("<!DOCTYPE html><html><head><title>BIMcloud Manager</title>"
                                        "</head><body><h1>BIMcloud Manager</h1></body></html>"));
    if (endpoint == QLatin1String("oauth2/token") && post)
        return token(request);
    if (endpoint == QLatin1String("oauth2/authorize") && get)
        return authorizePage(request);
    if (endpoint == QLatin1String("oauth2/authorize") && post)
        return authorizeSubmit(request);
    if (endpoint == QLatin1String("oauth2/get-authorization-code-by-state") && get)
        return codeByState(request);
    if (endpoint == QLatin1String("get-user") && get)
        return getUser(request);
    if (endpoint == QLatin1String("get-resource") && get)
        return getResource(request);
    if (endpoint == QLatin1String("get-resources-by-criterion") && post)
        return resourcesByCriterion(request);
    // The method and path are echoed with the path HTML-escaped, for example "Cannot GET /x".
    return html(404, QStringLiteral("<html><body>Cannot %1 %2</body></html>")
                         .arg(QString::fromLatin1(request.method), escaped(request.path)));
}

// The first configured failure that applies to this call, or status 0.
ManagerReply ManagerWorld::failureFor(const QString& endpoint) {
    ManagerReply none;
    none.status = 0;
    for (Failure& f : failures_) {
        // An empty path applies to every endpoint.
        if (!f.path.isEmpty() && f.path != endpoint)
            continue;
        // Each failure whose path matches counts the call, even when the call falls outside its
        // window, so after and count refer to call numbers. With after 2 and count 1, calls 0 and
        // 1 pass, call 2 fails and later calls pass. Once a failure fires, failures listed after
        // it do not count that call.
        const int seen = f.seen++;
        if (seen < f.after || (f.count >= 0 && seen >= f.after + f.count))
            continue;
        if (f.mode == QLatin1String("unavailable"))
            return html(503, QStringLiteral("<html><body>Service Unavailable</body></html>"));
        if (f.mode == QLatin1String("not_found"))
            return html(404, QStringLiteral("<html><body>Not Found</body></html>"));
        if (f.mode == QLatin1String("html"))
            return html(
                200, QStringLiteral("<!DOCTYPE html><html><body><h1>Welcome</h1>"
                                    "<p>This is not the service you asked for.</p></body></html>"));
        if (f.mode == QLatin1String("wrong_shape"))
            return reply(200, QJsonObject{{QStringLiteral("unexpected"), true}});
        ManagerReply r;
        // Silent writes nothing; malformed is truncated JSON. Huge asks the server for a padded
        // array of at least 2 bytes, the smallest size pourHugeArray can produce.
        if (f.mode == QLatin1String("no_answer")) {
            r.silent = true;
        } else if (f.mode == QLatin1String("malformed")) {
            r.body = "{\"access_token\": \"abc\", \"items\": [1, 2, {\"type\": ";
        } else {
            r.hugeBytes = qMax<qint64>(2, f.bytes);
        }
        return r;
    }
    return none;
}

// Returns an empty object when no user matches. Because load rejects empty usernames, an empty
// username never finds anyone.
QJsonObject ManagerWorld::findUser(const QString& name, const QString& value) const {
    for (const QJsonValue& u : users_)
        if (u.toObject().value(name).toString() == value)
            return u.toObject();
    return {};
}

ManagerReply ManagerWorld::issueTokens(const QString& userId) {
    const QString access = randomText(32), refresh = randomText(32);
    // Expiry is kept in milliseconds, but the reply gives it in whole seconds: 1700000123456
    // becomes 1700000123. Each token gets its own lifetime.
    const qint64 accessExp = nowMs() + static_cast<qint64>(accessSeconds_ * 1000);
    accessTokens_.insert(access, Token{userId, accessExp});
    refreshTokens_.insert(refresh,
                          Token{userId, nowMs() + static_cast<qint64>(refreshSeconds_ * 1000)});
    return reply(200, QJsonObject{{QStringLiteral("access_token"), access},
                                  {QStringLiteral("access_token_exp"), double(accessExp / 1000)},
                                  {QStringLiteral("refresh_token"), refresh},
                                  {QStringLiteral("token_type"), QStringLiteral("Bearer")},
                                  {QStringLiteral("user_id"), userId}});
}

ManagerReply ManagerWorld::token(const ManagerRequest& request) {
    const QUrlQuery fields = tokenFields(request);
    const QString grant = field(fields, "grant_type"), clientId = field(fields, "client_id");
    // Checks run in order: grant_type, then client_id, then the allowed list when one is
    // configured.
    if (grant.isEmpty())
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Missing parameter: grant_type"));
    if (clientId.isEmpty())
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Missing parameter: client_id"));
    if (!clientIds_.isEmpty() && !clientIds_.contains(clientId))
        return oauthError(400, QStringLiteral("invalid_client"),
                          QStringLiteral("Client is not allowed"));

    if (grant == QLatin1String("password")) {
        const QJsonObject user = findUser(QStringLiteral("username"), field(fields, "username"));
        // A wrong password and an unknown user give the same error; an inactive user is refused
        // only after a correct password.
        if (user.isEmpty() ||
            user.value(QStringLiteral("password")).toString() != field(fields, "password"))
            return oauthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("Invalid username or password"));
        if (!user.value(QStringLiteral("active")).toBool())
            return oauthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("User is inactive"));
        return issueTokens(user.value(QStringLiteral("id")).toString());
    }
    if (grant == QLatin1String("refresh_token")) {
        const QString presented = field(fields, "refresh_token");
        const auto it = refreshTokens_.constFind(presented);
        if (it == refreshTokens_.constEnd() || it->expiresMs <= nowMs())
            return oauthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("Invalid refresh token: refresh token is expired"));
        const QString userId = it->userId;
        // With rotation the presented refresh token works once. Access tokens issued from it stay
        // valid until they expire.
        if (rotateRefresh_)
            refreshTokens_.remove(presented);
        return issueTokens(userId);
    }
    if (grant == QLatin1String("authorization_code")) {
        const QString presented = field(fields, "code");
        const auto it = codes_.constFind(presented);
        if (it == codes_.constEnd() || it->expiresMs <= nowMs())
            return oauthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("Invalid authorization code"));
        const Code code = *it;
        // Removed before the remaining checks, so a code with the wrong client, redirect_uri or
        // verifier cannot be retried. A state not found reads as an empty SignInState, whose empty
        // client id never equals the checked non-empty one.
        codes_.remove(presented); // one exchange, whatever its outcome
        const SignInState state = states_.value(code.state);
        if (state.clientId != clientId)
            return oauthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("Authorization code was issued to another client"));
        // redirect_uri must match only when the authorize request gave one.
        if (!state.redirectUri.isEmpty() && field(fields, "redirect_uri") != state.redirectUri)
            return oauthError(400, QStringLiteral("invalid_grant"),
                              QStringLiteral("redirect_uri does not match"));
        if (!state.challenge.isEmpty()) {
            const QString verifier = field(fields, "code_verifier");
            // S256 compares the unpadded base64url SHA-256 of the verifier with the challenge;
            // plain compares the verifier itself. authorizePage stores "plain" when no method was
            // sent.
            const QString expected =
                state.challengeMethod == QLatin1String("S256")
                    ? QString::fromLatin1(
                          QCryptographicHash::hash(verifier.toUtf8(), QCryptographicHash::Sha256)
                              .toBase64(QByteArray::Base64UrlEncoding |
                                        QByteArray::OmitTrailingEquals))
                    : verifier;
            if (verifier.isEmpty() || expected != state.challenge)
                return oauthError(400, QStringLiteral("invalid_grant"),
                                  QStringLiteral("Invalid code_verifier"));
        }
        return issueTokens(code.userId);
    }
    return oauthError(400, QStringLiteral("unsupported_grant_type"),
                      QStringLiteral("Unsupported grant type: ") + grant);
}

ManagerReply ManagerWorld::authorizePage(const ManagerRequest& request) {
    const QString state = field(request.query, "state");
    const QString clientId = field(request.query, "client_id");
    // state length is checked in characters, from 16 to 2048.
    if (state.size() < 16 || state.size() > 2048 || clientId.isEmpty())
        return oauthError(
            400, QStringLiteral("invalid_request"),
            QStringLiteral("state (16 to 2048 characters) and client_id are required"));
    const QString method = field(request.query, "code_challenge_method");
    const QString challenge = field(request.query, "code_challenge");
    if (!challenge.isEmpty() && (challenge.size() < 43 || challenge.size() > 128 ||
                                 (method != QLatin1String("S256") &&
                                  method != QLatin1String("plain") && !method.isEmpty())))
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Invalid code_challenge or code_challenge_method"));
    // A state can be opened again while it has no code, which replaces its client, redirect and
    // challenge. Once a code exists, the same state is refused with 500.
    if (states_.contains(state) && !states_.value(state).code.isEmpty())
        return oauthError(500, QStringLiteral("server_error"),
                          QStringLiteral("Code already generated for this state"));
    states_.insert(state,
                   SignInState{clientId, field(request.query, "redirect_uri"), challenge,
                               method.isEmpty() ? QStringLiteral("plain") : method, QString()});
    const QString user = field(request.query, "username");
    // The form posts back to the API prefix plus oauth2/authorize, which answer routes to
    // authorizeSubmit. The state and any username hint are escaped into the page.
    return html(200,
                QStringLiteral(
                    "<!DOCTYPE html><html><head><title>Sign in - BIMcloud</title></head><body>"
                    "<form id=\"signin\" method=\"post\" action=\"%1oauth2/authorize\">"
                    "<input type=\"hidden\" name=\"state\" value=\"%2\">"
                    "<label>User name <input type=\"text\" name=\"username\" value=\"%3\"></label>"
                    "<label>Password <input type=\"password\" name=\"password\"></label>"
                    "<button type=\"submit\">Sign in</button></form></body></html>")
                    .arg(kApi, escaped(state), escaped(user)));
}

ManagerReply ManagerWorld::authorizeSubmit(const ManagerRequest& request) {
    // Same '+' handling as tokenFields, because a browser sends the form URL-encoded.
    QUrlQuery form(QString::fromUtf8(request.body).replace(QLatin1Char('+'), QLatin1Char(' ')));
    const QString state = field(form, "state");
    if (!states_.contains(state) || !states_.value(state).code.isEmpty())
        return oauthError(400, QStringLiteral("invalid_request"),
                          QStringLiteral("Unknown or finished sign-in"));
    const QJsonObject user = findUser(QStringLiteral("username"), field(form, "username"));
    // Bad credentials or an inactive user give a 200 page with an error element rather than an
    // error status, and the state stays open for another attempt.
    if (user.isEmpty() ||
        user.value(QStringLiteral("password")).toString() != field(form, "password") ||
        !user.value(QStringLiteral("active")).toBool())
        return html(200, QStringLiteral("<!DOCTYPE html><html><body><p id=\"error\">Invalid "
                                        "username or password</p></body></html>"));
    const QString code = randomText(24);
    // The code is kept both in its state, for codeByState, and in codes_, for exchange. Only the
    // codes_ entry is removed when token consumes it.
    states_[state].code = code;
    codes_.insert(code, Code{state, user.value(QStringLiteral("id")).toString(),
                             nowMs() + static_cast<qint64>(codeSeconds_ * 1000)});
    ManagerReply r = html(302, QStringLiteral("<html><body>Signed in</body></html>"));
    const QString redirect = states_.value(state).redirectUri;
    // Without a redirect_uri the browser is sent to "/". Otherwise code and state are added to
    // whatever query the redirect already has.
    QString location = QStringLiteral("/");
    if (!redirect.isEmpty()) {
        QUrl target(redirect);
        QUrlQuery q(target);
        q.addQueryItem(QStringLiteral("code"), code);
        q.addQueryItem(QStringLiteral("state"), state);
        target.setQuery(q);
        location = target.toString(QUrl::FullyEncoded);
    }
    r.headers << qMakePair(QByteArray("Location"), location.toUtf8());
    return r;
}

ManagerReply ManagerWorld::codeByState(const ManagerRequest& request) {
    const QString state = field(request.query, "state");
    // Same length range as authorizePage, but reported as a portal validation error.
    if (state.size() < 16 || state.size() > 2048)
        return portalError(
            7, QStringLiteral("EntityValidationError: state must hold 16 to 2048 characters"));
    // A state the authorize page has not seen yet (the browser is still
    // starting) is pending, as is one whose form was not sent.
    const QString code = states_.value(state).code;
    if (code.isEmpty())
        return reply(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("pending")},
                                      {QStringLiteral("code"), QJsonValue::Null}});
    // The code stays in the state after being exchanged, so this keeps returning it even once
    // token no longer accepts it.
    return reply(200, QJsonObject{{QStringLiteral("status"), QStringLiteral("succeeded")},
                                  {QStringLiteral("code"), code}});
}

bool ManagerWorld::authorised(const ManagerRequest& request, ManagerReply* refusal) {
    const QByteArray header = request.headers.value("authorization");
    // The scheme must be written exactly "Bearer " with one space. Any other header leaves the
    // presented token empty, which no issued token equals.
    const QString presented =
        header.startsWith("Bearer ") ? QString::fromLatin1(header.mid(7)) : QString();
    const auto it = accessTokens_.constFind(presented);
    if (it == accessTokens_.constEnd()) {
        *refusal = oauthError(401, QStringLiteral("invalid_token"),
                              QStringLiteral("Invalid token: access token is invalid"));
        return false;
    }
    // Expired tokens stay in the map and are told apart from unknown ones by their message.
    if (it->expiresMs <= nowMs()) {
        *refusal = oauthError(401, QStringLiteral("invalid_token"),
                              QStringLiteral("Invalid token: access token has expired"));
        return false;
    }
    return true;
}

ManagerReply ManagerWorld::getUser(const ManagerRequest& request) {
    ManagerReply refusal;
    if (!authorised(request, &refusal))
        return refusal;
    const QString id = field(request.query, "user-id");
    QJsonObject user = findUser(QStringLiteral("id"), id);
    if (user.isEmpty())
        return portalError(6,
                           QStringLiteral("EntityNotFoundError: No item found by \"%1\"").arg(id));
    // The password is stripped from the returned copy only; users_ keeps it for sign-in.
    user.remove(QStringLiteral("password"));
    return reply(200, user);
}

QJsonObject ManagerWorld::resourceRecord(qsizetype index) const {
    const Resource& r = resources_.at(std::size_t(index));
    // A model server answers with its configured object, with $path added only when the
    // configuration has none.
    if (r.type == QLatin1String("modelServer")) {
        QJsonObject s = servers_.at(r.server).toObject();
        if (!s.contains(QStringLiteral("$path")))
            s.insert(QStringLiteral("$path"), QStringLiteral("Server Root/") + r.name);
        return s;
    }
    QJsonObject o{{QStringLiteral("id"), r.id},
                  {QStringLiteral("type"), r.type},
                  {QStringLiteral("name"), r.name},
                  {QStringLiteral("$path"), QStringLiteral("Project Root/") + r.name},
                  {QStringLiteral("$parentId"), QStringLiteral("projectRoot")},
                  {QStringLiteral("$parentName"), QStringLiteral("Project Root")},
                  {QStringLiteral("$modifiedDate"), double(r.modified)}};
    // Generated resources carry server fields only when load assigned them a server.
    if (r.server >= 0) {
        const QJsonObject s = servers_.at(r.server).toObject();
        o.insert(QStringLiteral("modelServerId"), s.value(QStringLiteral("id")));
        o.insert(QStringLiteral("$modelServerName"), s.value(QStringLiteral("name")));
    }
    return o;
}

ManagerReply ManagerWorld::getResource(const ManagerRequest& request) {
    ManagerReply refusal;
    if (!authorised(request, &refusal))
        return refusal;
    const QString id = field(request.query, "resource-id");
    // A linear search over all resources, model servers included.
    for (std::size_t i = 0; i < resources_.size(); ++i)
        if (resources_[i].id == id)
            return reply(200, resourceRecord(qsizetype(i)));
    return portalError(6, QStringLiteral("EntityNotFoundError: No item found by \"%1\"").arg(id));
}

ManagerReply ManagerWorld::resourcesByCriterion(const ManagerRequest& request) {
    ManagerReply refusal;
    if (!authorised(request, &refusal))
        return refusal;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(request.body, &parseError);
    // The body must parse as a JSON object; an empty object matches every resource.
    if (parseError.error != QJsonParseError::NoError || !doc.isObject())
        return portalError(
            7, QStringLiteral("EntityValidationError: the criterion is not a JSON object"));
    const QJsonObject criterion = doc.object();

    bool skipOk = true, limitOk = true;
    const QString skipText = field(request.query, "skip"),
                  limitText = field(request.query, "limit");
    // An empty skip is 0 and an empty limit uses default_limit. Text that is not a whole number
    // fails the parse flag.
    const qint64 skip = skipText.isEmpty() ? 0 : skipText.toLongLong(&skipOk);
    const qint64 limit = limitText.isEmpty() ? defaultLimit_ : limitText.toLongLong(&limitOk);
    if (!skipOk || !limitOk || skip < 0 || limit < 0)
        return portalError(7, QStringLiteral("EntityValidationError: skip and limit must be "
                                             "whole numbers, not negative"));
    if (maxLimit_ > 0 && limit > maxLimit_)
        return portalError(
            17, QStringLiteral("ResultLimitExceededError: limit above %1").arg(maxLimit_));

    // The matching indexes of the last query, kept so that paging through a
    // large server costs one pass.
    const QString sortBy = field(request.query, "sort-by");
    // The compact criterion and the sort field make up the cache key, so asking again for the next
    // page skips the scan and the sort. skip and limit are not part of it.
    const QByteArray key = json(criterion) + '\n' + sortBy.toUtf8();
    if (key != lastKey_) {
        std::vector<qsizetype> match;
        for (std::size_t i = 0; i < resources_.size(); ++i) {
            QString bad;
            const bool m = matches(criterion, resourceRecord(qsizetype(i)), &bad);
            // A bad criterion is reported when the first record that evaluates the bad part
            // reveals it. With no resources, nothing is evaluated and the result is an empty
            // array.
            if (!bad.isEmpty())
                return portalError(7, QStringLiteral("EntityValidationError: ") + bad);
            if (m)
                match.push_back(qsizetype(i));
        }
        if (!sortBy.isEmpty()) {
            // Keys are indexed by resource position and filled only for matches. stable_sort keeps
            // resource order for equal keys, and a missing sort field sorts as empty text.
            std::vector<QJsonValue> keys(resources_.size());
            for (const qsizetype i : match)
                keys[std::size_t(i)] = resourceRecord(i).value(sortBy);
            std::stable_sort(match.begin(), match.end(), [&keys](qsizetype a, qsizetype b) {
                return compare(keys[std::size_t(a)], keys[std::size_t(b)]) < 0;
            });
        }
        lastKey_ = key;
        lastMatch_ = std::move(match);
    }

    QByteArray body = "[";
    // With 2500 matches, skip 2000 and limit 1000, end is 2500 and 500 records are sent. A skip
    // past the end or a limit of 0 gives "[]".
    const qint64 end = qMin(qint64(lastMatch_.size()), skip + limit);
    for (qint64 i = skip; i < end; ++i) {
        if (i > skip)
            body += ',';
        body += json(resourceRecord(lastMatch_[std::size_t(i)]));
    }
    body += ']';
    ManagerReply r;
    r.body = body;
    return r;
}
