/*
 * Audits one manager source through its API, one call at a time: a password grant (or a token
 * given to startSignedIn), then get-user, then paging get-resources-by-criterion into a
 * ManagerApiInventory, then get-resource and a reach check for each module id found. Every request
 * goes through call(), and its answer goes through onCallDone(), which retries transient failures,
 * renews the token once and refuses redirects before the step's own handler runs. Each handler
 * starts the next step, so call_, reach_ and pause_ each hold at most one object. end() closes the
 * audit only once, through ended_, and fills result_, code_ and detail_ next to facts_.
 */
#include "collector/ManagerAudit.h"

#include "collector/SourceCheck.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrlQuery>

namespace {

const QByteArray formType = QByteArrayLiteral("application/x-www-form-urlencoded");
const QByteArray jsonType = QByteArrayLiteral("application/json");

// The value is percent-encoded first, so a '&' or '=' in an id cannot split it into another item;
// any query the url already had is replaced.
QUrl withQuery(QUrl url, const QString& key, const QString& value) {
    QUrlQuery query;
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    url.setQuery(query);
    return url;
}

// A 404, or a page that is not JSON, is no manager API at this address.
bool looksLikeNoManager(const ManagerAnswer& answer) {
    if (answer.head.status == 404)
        return true;
    // Lowered so that "Text/HTML; charset=utf-8" matches as well.
    const QByteArray type = answer.head.value("Content-Type").toLower();
    return type.contains("text/html");
}

// Outcomes not listed here, including any added later, all report api.network.
QString networkCode(ManagerAnswer::Outcome outcome) {
    switch (outcome) {
    case ManagerAnswer::Timeout:
        return QStringLiteral("api.timeout");
    case ManagerAnswer::Tls:
        return QStringLiteral("api.tls");
    case ManagerAnswer::Malformed:
        return QStringLiteral("api.malformed");
    case ManagerAnswer::TooLarge:
        return QStringLiteral("api.too_large");
    default:
        return QStringLiteral("api.network");
    }
}

// connectionUrls may hold the placeholders $protocol (the manager's scheme
// with its colon) and $hostname (the manager's host), as the maker's client
// library fills them in.
QString filledAddress(QString address, const QUrl& manager) {
    address.replace(QLatin1String("$protocol"), manager.scheme() + QLatin1Char(':'));
    address.replace(QLatin1String("$hostname"), manager.host());
    return address;
}

QString utcOfMs(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODate);
}

} // namespace

// pause_ is single-shot because retryLater arms it once per retry; the transport is the lowered
// scheme, which is reported in the facts and sets off the plain-http warning.
ManagerAudit::ManagerAudit(const AuditSource& source, const ManagerSettings& settings,
                           QObject* parent)
    : QObject(parent), source_(source), settings_(settings), base_(source.checkedUrl()) {
    pause_.setSingleShot(true);
    facts_.transport = base_.scheme().toLower();
}

ManagerAudit::~ManagerAudit() = default;

// The password comes from the settings variable that passwordEnv names; when it is empty or "-",
// the audit ends as resultOk with notTried set instead of failing.
void ManagerAudit::start() {
    clock_.start();
    const QString value =
        source_.passwordEnv.isEmpty() ? QString() : settings_.variables.value(source_.passwordEnv);
    if (value.isEmpty() || value == QLatin1String("-")) {
        facts_.notTried = QStringLiteral("no_password");
        Q_EMIT lineReady(QStringLiteral("Sign-in"),
                         QStringLiteral("not signed in: no password for this source"));
        end(resultOk, QString(), QString());
        return;
    }
    // Held as bytes so that end() can overwrite it, and so that errorOf can be handed it in
    // onToken and failAnswer.
    password_ = value.toUtf8();
    ManagerRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = ManagerApi::endpoint(base_, QStringLiteral("oauth2/token"));
    request.contentType = formType;
    request.body = ManagerApi::passwordGrantBody(source_.username, password_);
    if (facts_.transport == QLatin1String("http"))
        Q_EMIT lineReady(QStringLiteral("Sign-in"),
                         QStringLiteral("WARNING: over plain http, the password crosses the "
                                        "network unencrypted"));
    // No bearer header yet: this call is the one that obtains the token.
    call(request, false, [this](const ManagerAnswer& answer) { onToken(answer); });
}

// Skips the password grant with a token obtained elsewhere and goes straight to get-user.
void ManagerAudit::startSignedIn(const ManagerApi::Token& token) {
    clock_.start();
    token_ = token;
    facts_.signedIn = true;
    getUser();
}

// Ends without emitting finished. Setting ended_ first makes any later end() a no-op, and deleting
// the call and the reach check disconnects their handlers, so no step runs after this.
void ManagerAudit::stop() {
    if (ended_)
        return;
    ended_ = true;
    pause_.stop();
    delete call_;
    call_ = nullptr;
    delete reach_;
    reach_ = nullptr;
    facts_.ms = clock_.elapsed();
}

// The bearer header goes only on the copy that is sent, while Pending keeps the bare request. A
// retry or a call made after a refresh therefore adds whatever token_ holds at that moment.
void ManagerAudit::call(const ManagerRequest& request, bool bearer, Answered onAnswer, int attempt,
                        bool refreshed) {
    ManagerRequest sent = request;
    if (bearer)
        sent.headers << qMakePair(QByteArrayLiteral("Authorization"),
                                  QByteArrayLiteral("Bearer ") + token_.accessToken);
    call_ =
        new ManagerCall(sent, settings_.callTimeoutMs, settings_.ssl, settings_.connectTo, this);
    QElapsedTimer took;
    took.start();
    connect(
        call_, &ManagerCall::done, this,
        [this, took, pending = Pending{request, bearer, std::move(onAnswer), attempt, refreshed}] {
            // deleteLater, not delete, because this runs inside the call's own done signal.
            const ManagerAnswer answer = call_->answer();
            call_->deleteLater();
            call_ = nullptr;
            // Every finished exchange is reported, even after the audit has ended; only the
            // handlers are skipped then.
            Q_EMIT exchanged(pending.request, answer, took.elapsed());
            if (!ended_)
                onCallDone(pending, answer);
        });
    call_->start();
}

// Retries what may pass (network errors, timeouts, 503), renews the access
// token once on 401 invalid_token, refuses redirects; the rest goes to the
// call's own handler.
void ManagerAudit::onCallDone(const Pending& p, const ManagerAnswer& answer) {
    // retryLater arms pause_ while retries are left, and the wait is over once pause_ fires. If
    // pause_ is not active, the retries are used up. A 503 comes back as an Answered outcome,
    // which tells it apart from network errors and timeouts.
    if (isTransient(answer)) {
        const bool unavailable = answer.outcome == ManagerAnswer::Answered;
        retryLater(p.request, p.bearer, p.onAnswer, p.attempt, p.refreshed,
                   unavailable ? QStringLiteral("HTTP 503") : answer.problem);
        if (pause_.isActive())
            return;
        if (unavailable)
            failApi(QStringLiteral("api.unavailable"),
                    QStringLiteral("HTTP 503 (server unavailable) after %1 retries")
                        .arg(settings_.retries));
        else
            failApi(networkCode(answer.outcome), answer.problem);
        return;
    }
    if (answer.outcome != ManagerAnswer::Answered) {
        failApi(networkCode(answer.outcome), answer.problem);
        return;
    }
    const int status = answer.head.status;
    if (status >= 300 && status < 400) {
        // Never followed: a password or token is not sent anywhere else.
        const QUrl to =
            p.request.url.resolved(QUrl(QString::fromLatin1(answer.head.value("Location"))));
        failApi(QStringLiteral("api.redirect"),
                QStringLiteral("HTTP %1 redirect to %2 (not followed)")
                    .arg(status)
                    .arg(displayUrl(to)));
        return;
    }
    // The repeated call passes refreshed = true and attempt 0, so a second 401 goes to the step's
    // handler instead of looping through refreshes.
    if (status == 401 && p.bearer && !p.refreshed &&
        ManagerApi::errorOf(status, answer.body, {token_.accessToken}).isInvalidToken()) {
        refreshThen([this, request = p.request, onAnswer = p.onAnswer] {
            call(request, true, onAnswer, 0, true);
        });
        return;
    }
    p.onAnswer(answer);
}

// Schedules the next attempt when retries are left: the pause doubles each time.
void ManagerAudit::retryLater(const ManagerRequest& request, bool bearer, Answered onAnswer,
                              int attempt, bool refreshed, const QString& why) {
    // Attempts count from 0: with retries = 2, attempts 0 and 1 schedule another call and attempt
    // 2 returns without arming pause_.
    if (attempt >= settings_.retries)
        return;
    const int delay = retryDelayMs(settings_.retryDelayMs, attempt);
    ++facts_.retries;
    Q_EMIT lineReady(QStringLiteral("Manager"),
                     QStringLiteral("%1; again in %2 s").arg(why).arg(delay / 1000.0, 0, 'g', 3));
    // Drops the previous retry's lambda, so one timeout starts exactly one call.
    pause_.disconnect();
    connect(&pause_, &QTimer::timeout, this,
            [this, request, bearer, onAnswer = std::move(onAnswer), attempt, refreshed] {
                call(request, bearer, onAnswer, attempt + 1, refreshed);
            });
    pause_.start(delay);
}

// Renews the token with the refresh grant, then runs again. A refusal ends the audit as a sign-in
// result. A 200 whose body is not a token ends it as api.shape. Both tokens are handed to errorOf.
void ManagerAudit::refreshThen(std::function<void()> again) {
    ++facts_.refreshes;
    ManagerRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = ManagerApi::endpoint(base_, QStringLiteral("oauth2/token"));
    request.contentType = formType;
    request.body = ManagerApi::refreshGrantBody(token_.refreshToken);
    call(request, false, [this, again = std::move(again)](const ManagerAnswer& answer) {
        if (answer.head.status != 200) {
            const ManagerApi::Error error = ManagerApi::errorOf(
                answer.head.status, answer.body, {token_.accessToken, token_.refreshToken});
            facts_.errorCode = error.code;
            facts_.errorDescription = error.description;
            end(resultSignin, QStringLiteral("signin.refresh_refused"),
                QStringLiteral("the manager refused to renew the sign-in: ") + error.finding());
            return;
        }
        ManagerApi::Error error;
        const std::optional<ManagerApi::Token> token = ManagerApi::parseToken(answer.body, error);
        if (!token) {
            failApi(QStringLiteral("api.shape"),
                    QStringLiteral("oauth2/token: ") + error.finding());
            return;
        }
        token_ = *token;
        again();
    });
}

// A 200 with a token that parses signs in. An OAuth error with a 4xx status is a refused sign-in
// (resultSignin). Anything else goes to failAnswer, which sorts out whether a manager answered at
// all.
void ManagerAudit::onToken(const ManagerAnswer& answer) {
    const int status = answer.head.status;
    if (status == 200) {
        ManagerApi::Error error;
        const std::optional<ManagerApi::Token> token = ManagerApi::parseToken(answer.body, error);
        if (!token) {
            failAnswer(QStringLiteral("oauth2/token"), answer);
            return;
        }
        token_ = *token;
        facts_.signedIn = true;
        Q_EMIT lineReady(QStringLiteral("Sign-in"),
                         QStringLiteral("signed in as ") + source_.username +
                             QStringLiteral(" over ") + facts_.transport);
        getUser();
        return;
    }
    const ManagerApi::Error error = ManagerApi::errorOf(status, answer.body, {password_});
    if (error.kind == ManagerApi::Error::OAuth && status >= 400 && status < 500) {
        facts_.errorCode = error.code;
        facts_.errorDescription = error.description;
        Q_EMIT lineReady(QStringLiteral("Sign-in"),
                         QStringLiteral("refused by the manager: ") + error.finding());
        end(resultSignin, QStringLiteral("signin.refused"),
            QStringLiteral("sign-in refused: ") + error.finding());
        return;
    }
    failAnswer(QStringLiteral("oauth2/token"), answer);
}

void ManagerAudit::getUser() {
    ManagerRequest request;
    // The user id comes from the token answer, so this needs token_ to be set first, by onToken or
    // startSignedIn.
    request.url = withQuery(ManagerApi::endpoint(base_, QStringLiteral("get-user")),
                            QStringLiteral("user-id"), token_.userId);
    call(request, true, [this](const ManagerAnswer& answer) {
        ManagerApi::Error error;
        const std::optional<ManagerApi::User> user =
            answer.head.status == 200 ? ManagerApi::parseUser(answer.body, error) : std::nullopt;
        if (!user) {
            failAnswer(QStringLiteral("get-user"), answer);
            return;
        }
        facts_.user = *user;
        Q_EMIT lineReady(
            QStringLiteral("User"),
            QStringLiteral("%1 (%2)%3%4")
                .arg(user->username, user->name,
                     user->active.value_or(true) ? QString() : QStringLiteral(", inactive"),
                     user->directoryService.isEmpty()
                         ? QString()
                         : QStringLiteral(", from ") + user->directoryService));
        // A new inventory for each audit, with the limits from the settings; the 430 handler below
        // may replace it with a smaller page.
        inventory_ = std::make_unique<ManagerApiInventory>(base_, settings_.inventory);
        nextPage();
    });
}

void ManagerAudit::nextPage() {
    const std::optional<ManagerApiInventory::PageRequest> page = inventory_->nextRequest();
    if (!page)
        return;
    ManagerRequest request;
    request.method = QByteArrayLiteral("POST");
    request.url = page->url;
    request.contentType = jsonType;
    request.body = page->body;
    // Caps the transfer at the size the inventory would refuse anyway, so an oversized page is
    // stopped while it is still being read.
    request.maxBodyBytes = settings_.inventory.maxPageBytes;
    call(request, true, [this](const ManagerAnswer& answer) {
        // Only on the first page, so that no count is ever mixed from two page sizes. From 1000
        // the page goes to 500, 250 and 125; at 62 (below 100) the answer falls through to
        // failAnswer as an HTTP 430 api.error.
        if (answer.head.status == 430 && inventory_->pages() == 0 &&
            ManagerApi::errorOf(430, answer.body, {}).code.startsWith(QLatin1String("17 "))) {
            // ResultLimitExceededError: the server allows smaller pages than
            // the documented 1000 (its maximum is not given). The count starts
            // again with half the page, down to 100.
            ManagerApiInventory::Limits limits = settings_.inventory;
            limits.pageSize = inventory_->pageSize() / 2;
            if (limits.pageSize >= 100) {
                inventory_ = std::make_unique<ManagerApiInventory>(base_, limits);
                nextPage();
                return;
            }
        }
        if (answer.head.status != 200) {
            failAnswer(QStringLiteral("get-resources-by-criterion"), answer);
            return;
        }
        // The facts are copied after each page, even a failed one, so a stopped count still
        // reports what it reached.
        const ManagerApiInventory::State state = inventory_->consume(answer.body);
        facts_.resources = inventory_->total();
        facts_.pages = inventory_->pages();
        facts_.byType = inventory_->countsByType();
        facts_.newestModifiedMs = inventory_->newestModifiedMs();
        if (state == ManagerApiInventory::Failed) {
            failApi(QStringLiteral("api.shape"), inventory_->finding());
            return;
        }
        if (state == ManagerApiInventory::Paging) {
            nextPage();
            return;
        }
        facts_.inventoryComplete = true;
        QStringList types;
        for (auto it = facts_.byType.cbegin(); it != facts_.byType.cend(); ++it)
            types << QStringLiteral("%1 %2").arg(it.value()).arg(it.key());
        Q_EMIT lineReady(QStringLiteral("Inventory"),
                         QStringLiteral("%1 resources (%2)%3")
                             .arg(facts_.resources)
                             .arg(types.join(QStringLiteral(", ")),
                                  facts_.newestModifiedMs ? QStringLiteral(", newest modified ") +
                                                                utcOfMs(*facts_.newestModifiedMs)
                                                          : QString()));
        // Sorted so that modules are checked in a stable order. With 300 ids and maxModules = 50,
        // modulesFound is 300, modulesTruncated is set and 50 are checked.
        moduleIds_ = QStringList(inventory_->moduleIds().cbegin(), inventory_->moduleIds().cend());
        moduleIds_.sort();
        facts_.modulesFound = moduleIds_.size();
        facts_.modulesTruncated =
            inventory_->modulesTruncated() || moduleIds_.size() > settings_.maxModules;
        if (moduleIds_.size() > settings_.maxModules)
            moduleIds_.resize(settings_.maxModules);
        // The inventory has been copied into facts_ and is not needed again.
        inventory_.reset();
        nextModule();
    });
}

// One get-resource per module id, in sorted order. A failed lookup records the module with a code
// and moves on instead of ending the audit, and the audit ends as resultOk after the last one.
void ManagerAudit::nextModule() {
    if (nextModule_ >= moduleIds_.size()) {
        end(resultOk, QString(), QString());
        return;
    }
    const QString id = moduleIds_.at(nextModule_++);
    ManagerRequest request;
    request.url = withQuery(ManagerApi::endpoint(base_, QStringLiteral("get-resource")),
                            QStringLiteral("resource-id"), id);
    call(request, true, [this, id](const ManagerAnswer& answer) {
        ManagerModule module;
        module.id = id.left(64);
        const QJsonObject record = QJsonDocument::fromJson(answer.body).object();
        // A body that is not a JSON object parses to an empty record, so a 200 with a non-JSON or
        // empty body is api.shape, and any other status is api.error.
        if (answer.head.status != 200 || record.isEmpty()) {
            module.code = answer.head.status == 200 ? QStringLiteral("api.shape")
                                                    : QStringLiteral("api.error");
            facts_.modules << module;
            nextModule();
            return;
        }
        module.name = record.value(QLatin1String("name")).toString().left(200);
        const QJsonArray urls = record.value(QLatin1String("connectionUrls")).toArray();
        // Only the first connection URL is used, with its placeholders filled in and parsed
        // strictly. It must give an http or https address with a host, or the module is recorded
        // as module.no_address.
        const QUrl address(filledAddress(urls.first().toString(), base_), QUrl::StrictMode);
        const QString scheme = address.scheme().toLower();
        if (!address.isValid() || address.host().isEmpty() ||
            (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
            module.code = QStringLiteral("module.no_address");
            facts_.modules << module;
            nextModule();
            return;
        }
        module.address = displayUrl(address);
        checkReach(module);
    });
}

// Connect and TLS as for sources (the check's one GET carries nothing of ours).
void ManagerAudit::checkReach(ManagerModule module) {
    AuditSource target;
    target.sourceType = QStringLiteral("bimcloud_basic");
    target.instanceCode = QStringLiteral("-");
    target.url = module.address;
    CheckSettings settings;
    settings.stepTimeoutMs = settings_.callTimeoutMs;
    settings.ssl = settings_.ssl;
    settings.connectTo = settings_.connectTo;
    reach_ = new SourceCheck(target, settings, this);
    connect(reach_, &SourceCheck::finished, this, [this, module]() mutable {
        const SourceResult& r = reach_->result();
        const bool https = QUrl(module.address).scheme() == QLatin1String("https");
        // Reached means the check connected and, for https, also finished TLS with no errors;
        // otherwise the check's own code is kept.
        module.reached = r.connect.has_value() && (!https || (r.tls && r.tls->errors.isEmpty()));
        if (!*module.reached)
            module.code = r.code;
        reach_->deleteLater();
        reach_ = nullptr;
        Q_EMIT lineReady(QStringLiteral("Module"),
                         QStringLiteral("%1 at %2: %3")
                             .arg(module.name, module.address,
                                  *module.reached ? QStringLiteral("reached")
                                                  : QStringLiteral("not reached (") + module.code +
                                                        QLatin1Char(')')));
        facts_.modules << module;
        nextModule();
    });
    reach_->start();
}

void ManagerAudit::failAnswer(const QString& call, const ManagerAnswer& answer) {
    const ManagerApi::Error error = ManagerApi::errorOf(
        answer.head.status, answer.body, {password_, token_.accessToken, token_.refreshToken});
    if (looksLikeNoManager(answer)) {
        failApi(QStringLiteral("api.not_manager"),
                QStringLiteral("%1: HTTP %2 %3: no manager API at this address")
                    .arg(call)
                    .arg(answer.head.status)
                    .arg(QString::fromLatin1(answer.head.value("Content-Type")).left(60)));
        return;
    }
    if (answer.head.status == 200) {
        ManagerApi::Error shape;
        if (call == QLatin1String("oauth2/token"))
            ManagerApi::parseToken(answer.body, shape);
        else if (call == QLatin1String("get-user"))
            ManagerApi::parseUser(answer.body, shape);
        failApi(QStringLiteral("api.shape"),
                call + QStringLiteral(": ") +
                    (shape.isError() ? shape.finding() : QStringLiteral("wrong shape")));
        return;
    }
    facts_.errorCode = error.code;
    facts_.errorDescription = error.description;
    failApi(QStringLiteral("api.error"),
            call + QStringLiteral(": HTTP %1 ").arg(answer.head.status) + error.finding());
}

void ManagerAudit::failApi(const QString& code, const QString& detail) {
    Q_EMIT lineReady(QStringLiteral("Manager"), detail);
    end(resultApi, code, detail);
}

void ManagerAudit::end(const QString& result, const QString& code, const QString& detail) {
    // Runs once, so finished is emitted once. A call still in flight is left to finish, and its
    // handler sees ended_ and starts nothing more.
    if (ended_)
        return;
    ended_ = true;
    pause_.stop();
    password_.fill('\0');
    facts_.ms = clock_.elapsed();
    result_ = result;
    code_ = code;
    detail_ = detail;
    Q_EMIT finished();
}
