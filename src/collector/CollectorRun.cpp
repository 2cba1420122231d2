/*
 * Drives one collector run through the phases Idle, Checking, Delivering and Ended, and emits
 * finished with an exit status at most once. start calls prepare for the configuration, token, CA
 * file, proxy and spool, then creates one SourceCheck per source and runs them up to the parallel
 * limit. A single-shot timer cuts unfinished checks at the deadline less the delivery time. Once
 * every result slot is filled, finishChecks builds the audit document and sends it after any
 * spooled audits taken under the spool's lock. Failures and signals spool it, and finishRun prints
 * the summary before end.
 */
#include "collector/CollectorRun.h"

#include "collector/AuditDocument.h"
#include "collector/CollectorPaths.h"
#include "collector/ExitCodes.h"
#include "collector/SourceCheck.h"
#include "platform/FileRead.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QUuid>

namespace {

// The spool keeps at most this many audits; when adding one drops the oldest, spoolCurrentAndEnd
// counts the dropped ones as lost.
constexpr int maxSpooledAudits = 50;
// The delivery's own deadline ends it; this margin past it only guards
// against an attempt that would not let go.
constexpr int deliveryGuardMarginMs = 1000;

// A bearer token is one word of visible ASCII (RFC 6750); anything else would
// break, or be smuggled into, the request's headers.
bool isUsableToken(const QByteArray& token) {
    if (token.isEmpty())
        return false;
    // Each byte must lie in 0x21..0x7e, so "abc def" fails on the space. Bytes of non-ASCII UTF-8
    // fail whether char is signed (below 0x21) or unsigned (above 0x7e).
    for (const char c : token)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

QString plural(qsizetype n, const char* one, const char* many) {
    // plural(1, "source", "sources") gives "1 source", and plural(3, ...) gives "3 sources".
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

QString seconds(int ms) {
    // Up to six significant digits with trailing zeros dropped: 1500 gives "1.5 s", and 600000
    // gives "600 s".
    return QString::number(ms / 1000.0, 'g', 6) + QStringLiteral(" s");
}

// Answers that refuse the audit for its content: the same bytes would be
// refused again, so a spooled audit answered so is set aside. Any other
// answer can change (an endpoint being fixed, a proxy in the way).
bool refusedForItsContent(int status) {
    return status == 400 || status == 413 || status == 415 || status == 422;
}

// The classes that occurred with their counts, in a fixed order.
QList<QPair<QString, int>> classCounts(const QList<std::optional<SourceResult>>& results) {
    // Empty slots, for sources not yet finished, are skipped.
    QMap<QString, int> counts;
    for (const auto& r : results)
        if (r)
            ++counts[r->result];
    QList<QPair<QString, int>> found;
    // Classes with no results are left out; a class missing from this list is counted but never
    // reported.
    for (const QString& key : {resultOk, resultDns, resultRefused, resultTimeout, resultTls,
                               resultHttp, resultSignin, resultSigninNeeded, resultApi})
        if (counts.value(key) > 0)
            found.append({key, counts.value(key)});
    return found;
}

// "3 ok, 1 dns, 2 timeout": the results by class, in a fixed order.
QString countsByClass(const QList<std::optional<SourceResult>>& results) {
    QStringList parts;
    for (const auto& [key, count] : classCounts(results))
        parts << QStringLiteral("%1 %2").arg(count).arg(key);
    return parts.join(QStringLiteral(", "));
}

} // namespace

CollectorRun::CollectorRun(const CollectorOptions& options, const CollectorEnvironment& environment,
                           QObject* parent)
    : QObject(parent), options_(options), env_(environment) {
    clock_.start();
    // Both timers fire once: checksDeadline_ is armed in start, and deliveryGuard_ in
    // startDelivery.
    checksDeadline_.setSingleShot(true);
    deliveryGuard_.setSingleShot(true);
}

CollectorRun::~CollectorRun() = default;

void CollectorRun::start() {
    // A second call does nothing, so the checks are never created twice.
    if (phase_ != Phase::Idle)
        return;
    // prepare returns an exit status to stop at once, or -1 to go on; a stop here emits finished
    // without a summary line.
    const int status = prepare();
    if (status >= 0) {
        end(status);
        return;
    }
    phase_ = Phase::Checking;
    // Restarted so the summary's time counts from the end of preparation.
    clock_.start();
    startedAt_ = QDateTime::currentDateTimeUtc();
    const qsizetype n = config_.sources.size();
    env_.out(
        QStringLiteral("ORBEL ZEVRA Collector %1: auditing %2 from this machine (DNS, TCP "
                       "connection, TLS certificate, HTTP answer of the base URL), then signing "
                       "in to each server's manager API for its audit.")
            .arg(QStringLiteral(ORBEL_VERSION), plural(n, "source", "sources")));
    // The authorisation store and the browser opener are set up only when at least one source is a
    // SaaS tenant.
    const bool anySaas = std::any_of(config_.sources.cbegin(), config_.sources.cend(),
                                     [](const AuditSource& s) { return s.isSaas(); });
    if (anySaas)
        env_.out(options_.withHead
                     ? QStringLiteral("BIMcloud SaaS tenants are signed in to with the "
                                      "authorisation kept from an earlier sign-in, or else in the "
                                      "browser: it opens on the tenant's sign-in page, and the "
                                      "page can be closed once signed in.")
                     : QStringLiteral("BIMcloud SaaS tenants are signed in to with the "
                                      "authorisation kept from an earlier sign-in; this run opens "
                                      "no browser."));
    if (discovery_ && anySaas)
        env_.out(QStringLiteral("HTTP and API exchanges of BIMcloud SaaS sources are written to ") +
                 options_.debugDir + QStringLiteral(" (no secrets)."));

    // One empty slot per source; a filled slot marks its source as finished, which onCheckFinished
    // and cutChecks rely on.
    results_.resize(n);
    manager_.callTimeoutMs = options_.stepTimeoutMs;
    manager_.retries = options_.retries;
    manager_.retryDelayMs = options_.retryDelayMs;
    manager_.ssl = ssl_;
    manager_.variables = env_.variables;
    // An empty override gives nullptr; otherwise this is a pointer into env_, which lives as long
    // as this object.
    manager_.connectTo = env_.connectTo.isEmpty() ? nullptr : &env_.connectTo;
    if (anySaas)
        prepareSaas();
    // Every check is created now, but startNextChecks starts them later, in index order.
    for (const AuditSource& source : std::as_const(config_.sources)) {
        CheckSettings settings;
        settings.stepTimeoutMs = options_.stepTimeoutMs;
        settings.ssl = ssl_;
        settings.discovery = discovery_.get();
        settings.manager = &manager_;
        settings.saas = &saas_;
        settings.connectTo = manager_.connectTo;
        auto* check = new SourceCheck(source, settings, this);
        const int index = int(checks_.size());
        connect(check, &SourceCheck::lineReady, this,
                [this](const QString& line) { env_.out(line); });
        // The captured index puts each result in the slot matching its source's position in the
        // configuration.
        connect(check, &SourceCheck::finished, this, [this, index] { onCheckFinished(index); });
        checks_ << check;
    }
    // The checks leave the delivery its whole time within the run's deadline.
    connect(&checksDeadline_, &QTimer::timeout, this, [this] {
        if (phase_ != Phase::Checking)
            return;
        // Marks the run as cut by the deadline; unlike a signal, this still lets finishChecks
        // deliver the audit.
        interruptedBy_ = QStringLiteral("deadline");
        const QString deadline = seconds(options_.deadlineMs);
        env_.err(QStringLiteral("WARNING: the checks did not end within the run's deadline of ") +
                 deadline +
                 QStringLiteral(" (less the delivery's time); the sources not "
                                "finished are recorded as \"timeout\"."));
        cutChecks(QStringLiteral("run.deadline"),
                  QStringLiteral("not finished within the run's deadline of ") + deadline,
                  QStringLiteral("not checked: the run's deadline of ") + deadline +
                      QStringLiteral(" came first"));
    });
    // With the defaults this is 600000 - 60000 = 540000 ms; parseCollectorOptions keeps it
    // positive.
    checksDeadline_.start(options_.deadlineMs - options_.deliveryTimeoutMs);
    // Starts the first batch; each finished check then starts the next.
    startNextChecks();
}

// The keychain tool and the browser get the run's environment without the
// variables that hold secrets: no other process carries them.
void CollectorRun::prepareSaas() {
    // A copy of the run's variables; the token variable and every source's password variable are
    // removed before any child process receives it.
    QProcessEnvironment children = env_.variables;
    children.remove(config_.tokenEnv);
    for (const AuditSource& source : std::as_const(config_.sources))
        if (!source.passwordEnv.isEmpty())
            children.remove(source.passwordEnv);
    // The system keychain is passed only when running as root.
    authorizations_ = std::make_unique<AuthorizationStore>(
        env_.keychainTool, env_.asRoot ? std::optional<QString>(env_.systemKeychain) : std::nullopt,
        children);
    // Without --with-head no opener is made, and saas_.opener stays null.
    if (options_.withHead)
        opener_ = std::make_unique<BrowserOpener>(env_.browserOpener, children);
    saas_.withHead = options_.withHead;
    saas_.store = authorizations_.get();
    saas_.opener = opener_.get();
    saas_.discovery = discovery_.get();
    saas_.systemStore = env_.asRoot;
    saas_.timing.waitLimitMs = options_.signinWaitMs;
}

// Checks the configuration, token, CA file, proxy, spool folder and debug folder, in that order.
// The first failure's exit status is returned; -1 means everything passed.
int CollectorRun::prepare() {
    const ConfigReadResult read = readAuditConfig(options_.configPath);
    if (!read.config) {
        env_.err(QStringLiteral("ERROR: configuration file ") + options_.configPath +
                 QStringLiteral(": ") + read.error);
        return ExitUsage;
    }
    config_ = *read.config;

    // A dry run sends nothing, so it needs no token.
    const QString tokenName = config_.tokenEnv;
    if (!options_.dryRun) {
        // A variable set to an empty string is treated like an unset one.
        if (!env_.variables.contains(tokenName) || env_.variables.value(tokenName).isEmpty()) {
            env_.err(QStringLiteral("ERROR: the collector token is missing: the variable ") +
                     tokenName + QStringLiteral(" is not set or empty."));
            return ExitMissingSecret;
        }
        // Whitespace around the token is trimmed, so " abc\n" becomes "abc"; whitespace inside it
        // still fails isUsableToken.
        token_ = env_.variables.value(tokenName).trimmed().toUtf8();
        if (!isUsableToken(token_)) {
            env_.err(QStringLiteral("ERROR: the variable ") + tokenName +
                     QStringLiteral(
                         " holds no usable token (it contains spaces or control characters)."));
            return ExitMissingSecret;
        }
    }

    // readCaFile uses the same convention: an exit status, or -1 to continue.
    if (const int status = readCaFile(); status >= 0)
        return status;

    // The proxy applies only to the ingest endpoint; on error, the message names the variable that
    // held the bad URL.
    proxy_ = chooseIngestProxy(config_.endpoint, env_.variables);
    if (!proxy_.error.isEmpty()) {
        env_.err(QStringLiteral("ERROR: the variable ") + proxy_.variable +
                 QStringLiteral(" holds no usable proxy URL: ") + proxy_.error + QLatin1Char('.'));
        return ExitUsage;
    }

    // An explicit --spool-dir wins; otherwise root runs share the machine folder and other users
    // get their own.
    const QString spoolDir =
        options_.spoolDir.isEmpty()
            ? collectorSpoolDir(env_.root, env_.home, env_.variables, env_.asRoot)
            : options_.spoolDir;
    spool_ = std::make_unique<Spool>(spoolDir, maxSpooledAudits);

    // A debug folder that cannot be created only warns; discovery_ stays null and the run goes on.
    if (!options_.debugDir.isEmpty()) {
        if (QDir().mkpath(options_.debugDir))
            discovery_ = std::make_unique<DiscoveryLog>(options_.debugDir);
        else
            env_.err(QStringLiteral("WARNING: cannot create the debug folder ") +
                     options_.debugDir + QStringLiteral("; no discovery exchanges are written."));
    }
    return -1;
}

int CollectorRun::readCaFile() {
    // Starts from the process default each time, so authorities added by an earlier call are not
    // carried over.
    ssl_ = QSslConfiguration::defaultConfiguration();
    QString caFile = options_.caFile;
    // The file beside the configuration is used only when it exists; a file given explicitly must
    // be readable, or the run stops.
    if (caFile.isEmpty() && QFileInfo::exists(defaultExtraCaFile(options_.configPath)))
        caFile = defaultExtraCaFile(options_.configPath);
    if (caFile.isEmpty())
        return -1;
    // A regular file only, read at once: a FIFO or a device is refused.
    QString whyNot;
    const std::optional<QByteArray> pem = readRegularFile(caFile, maxReadableFileBytes, &whyNot);
    if (!pem) {
        env_.err(QStringLiteral("ERROR: the CA file ") + caFile +
                 QStringLiteral(" cannot be read (") + whyNot + QStringLiteral(")."));
        return ExitUsage;
    }
    // A readable file with no PEM certificate yields an empty list and is refused.
    const QList<QSslCertificate> extra = QSslCertificate::fromData(*pem, QSsl::Pem);
    if (extra.isEmpty()) {
        env_.err(QStringLiteral("ERROR: the CA file ") + caFile +
                 QStringLiteral(" holds no PEM certificate."));
        return ExitUsage;
    }
    // The extra authorities are added to the system ones rather than replacing them.
    ssl_.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    return -1;
}

void CollectorRun::startNextChecks() {
    // With --parallel 8 and 20 sources, 8 start now, and each finish starts one more until all 20
    // have started.
    while (running_ < options_.parallel && nextCheck_ < checks_.size()) {
        ++running_;
        checks_.at(nextCheck_++)->start();
    }
}

void CollectorRun::onCheckFinished(int index) {
    SourceCheck* check = checks_.at(index);
    // A check already recorded is ignored, so a second finished signal, or one arriving after
    // cutChecks filled the slot, changes nothing.
    if (results_.at(index))
        return;
    results_[index] = check->result();
    // Disconnected so the check, now due for deletion, sends no further lines or finish signals
    // into this run.
    check->disconnect(this);
    check->deleteLater();
    --running_;
    ++finishedChecks_;
    // While cutting, no new check starts; cutChecks calls finishChecks itself, once, at its end.
    if (cutting_)
        return;
    // finishedChecks_ counts filled slots, so reaching the source count means every slot is set.
    if (finishedChecks_ < checks_.size()) {
        startNextChecks();
        return;
    }
    finishChecks();
}

// Ends every check now: those in progress are stopped in the step they are in,
// those not started get the same code without having run.
void CollectorRun::cutChecks(const QString& code, const QString& unfinished,
                             const QString& unstarted) {
    cutting_ = true;
    // Checks below nextCheck_ were started; moving nextCheck_ to the end keeps startNextChecks
    // from starting any more.
    const int started = nextCheck_;
    nextCheck_ = int(checks_.size());
    for (int i = 0; i < checks_.size(); ++i) {
        if (results_.at(i))
            continue;
        SourceCheck* check = checks_.at(i);
        if (i < started) {
            check->stop(code, unfinished);
            onCheckFinished(i); // nothing when stop() already reported it
            continue;
        }
        // A check that never started is deleted unrun and given a timeout result with the same
        // code directly.
        check->disconnect(this);
        check->deleteLater();
        SourceResult r;
        r.source = config_.sources.at(i);
        r.result = resultTimeout;
        r.code = code;
        r.detail = unstarted;
        results_[i] = r;
        ++finishedChecks_;
    }
    cutting_ = false;
    finishChecks();
}

void CollectorRun::finishChecks() {
    if (phase_ != Phase::Checking)
        return;
    // Stopped so the deadline cannot cut checks that are already complete.
    checksDeadline_.stop();
    phase_ = Phase::Delivering;

    QList<SourceResult> results;
    // Every slot is filled at this point, either by a finished check or by cutChecks.
    for (const auto& r : std::as_const(results_))
        results << *r;
    env_.out(QStringLiteral("Audited %1: %2.")
                 .arg(plural(results_.size(), "source", "sources"), countsByClass(results_)));

    AuditRun run;
    run.auditId = QUuid::createUuid();
    // The client code is taken from the first source only.
    run.clientCode = config_.sources.first().clientCode;
    run.hostName = env_.hostName;
    run.startedAt = startedAt_;
    run.finishedAt = QDateTime::currentDateTimeUtc();
    run.interruptedBy = interruptedBy_;
    currentAudit_ = auditDocument(run, results);
    // The audit's id without braces serves as its Idempotency-Key and as the id in the run record.
    currentKey_ = run.auditId.toByteArray(QUuid::WithoutBraces);

    if (options_.print || options_.dryRun)
        env_.out(QString::fromUtf8(currentAudit_));
    if (options_.dryRun) {
        finishRun(ExitDelivered);
        return;
    }
    // A signal spools the audit without delivering it; a deadline cut still delivers what was
    // checked.
    if (!interruptedBy_.isEmpty() && interruptedBy_ != QLatin1String("deadline")) {
        spoolCurrentAndEnd(ExitSpooled, QString());
        return;
    }
    startDelivery();
}

void CollectorRun::startDelivery() {
    DeliverySettings settings;
    settings.endpoint = config_.endpoint;
    settings.token = token_;
    settings.ssl = ssl_;
    // Each attempt is limited by the step timeout, and the whole delivery by the deadline timer
    // created on the line after.
    settings.timeoutMs = options_.stepTimeoutMs;
    settings.retries = options_.retries;
    settings.retryDelayMs = options_.retryDelayMs;
    settings.deadline = QDeadlineTimer(options_.deliveryTimeoutMs);
    settings.proxy = proxy_;
    delivery_ = new Delivery(settings, this);
    connect(delivery_, &Delivery::retrying, this, [this](const QString& why, int delayMs) {
        env_.err(QStringLiteral("WARNING: delivery failed (%1); trying again in %2 s.")
                     .arg(why)
                     .arg(delayMs / 1000.0, 0, 'g', 3));
    });
    connect(delivery_, &Delivery::done, this, &CollectorRun::onDelivered);
    // If the delivery is still running after its deadline plus the margin, the guard abandons it
    // and reports an outcome describing the timeout.
    connect(&deliveryGuard_, &QTimer::timeout, this, [this] {
        delivery_->abandon();
        DeliveryOutcome outcome;
        outcome.description = QStringLiteral("the delivery did not end within ") +
                              seconds(options_.deliveryTimeoutMs);
        onDelivered(outcome);
    });
    // With the default 60 s delivery timeout, the guard fires at 61000 ms.
    deliveryGuard_.start(options_.deliveryTimeoutMs + deliveryGuardMarginMs);

    // Spooled audits go first, so older audits reach the endpoint before the new one.
    takeSpooledAudits();
    deliverNext();
}

// Takes the spooled audits to deliver before the new one, under the spool's
// delivery lock.
void CollectorRun::takeSpooledAudits() {
    // Listed before taking the lock, so a run with an empty spool never takes it.
    const QStringList pending = spool_->pending();
    if (pending.isEmpty())
        return;
    spoolLock_ = std::make_unique<SpoolDeliveryLock>(spool_->dir());
    switch (spoolLock_->state()) {
    case SpoolDeliveryLock::State::Held:
        // Listed again under the lock: another run may have sent some meanwhile.
        spooled_ = spool_->pending();
        if (!spooled_.isEmpty())
            env_.out(QStringLiteral("Delivering %1 first.")
                         .arg(plural(spooled_.size(), "spooled audit", "spooled audits")));
        return;
    case SpoolDeliveryLock::State::Busy:
        env_.out(QStringLiteral("Another collector run is delivering the spooled audits; they are "
                                "left to it."));
        break;
    case SpoolDeliveryLock::State::Unwritable:
        env_.err(QStringLiteral("WARNING: the spool folder %1 cannot be written (%2); its %3 are "
                                "not sent this time, as they could not be removed after delivery.")
                     .arg(spool_->dir(), spoolLock_->error(),
                          plural(pending.size(), "spooled audit", "spooled audits")));
        break;
    }
    // Without the lock no spooled audit is sent; spooled_ stays empty and only the new audit is
    // delivered.
    spoolLock_.reset();
}

void CollectorRun::deliverNext() {
    // Unreadable spooled files are skipped with a warning and stay in the folder.
    while (!spooled_.isEmpty()) {
        delivering_ = spooled_.takeFirst();
        QString whyNot;
        const std::optional<QByteArray> audit =
            readRegularFile(delivering_, maxReadableFileBytes, &whyNot);
        if (audit) {
            // The key is computed from the file's bytes, so resending the same file uses the same
            // key.
            delivery_->deliver(*audit, idempotencyKeyOf(*audit));
            return;
        }
        env_.err(QStringLiteral("WARNING: cannot read the spooled audit %1 (%2); it is left in the "
                                "spool folder.")
                     .arg(delivering_, whyNot));
    }
    // The lock is released before the new audit, which is not a spool file, is sent.
    spoolLock_.reset();
    delivering_.clear();
    delivery_->deliver(currentAudit_, currentKey_);
}

void CollectorRun::onDelivered(const DeliveryOutcome& outcome) {
    // Outcomes arriving after the run has ended are ignored.
    if (phase_ != Phase::Delivering)
        return;
    const QString endpoint = displayUrl(config_.endpoint);
    // A non-empty delivering_ means the outcome belongs to a spooled audit, not the new one.
    if (!delivering_.isEmpty()) {
        const QString name = QFileInfo(delivering_).fileName();
        if (outcome.kind == DeliveryOutcome::Delivered) {
            ++delivered_;
            env_.out(QStringLiteral("Delivered the spooled audit %1 (%2).")
                         .arg(name, outcome.description));
            if (!spool_->remove(delivering_))
                env_.err(QStringLiteral("WARNING: the delivered audit %1 could not be removed from "
                                        "the spool folder; the next run sends it again, with the "
                                        "same Idempotency-Key.")
                             .arg(delivering_));
            deliverNext();
            return;
        }
        // An answer of 400, 413, 415 or 422 sets the file aside so that it is not sent again, and
        // delivery goes on with the next file.
        if (outcome.kind == DeliveryOutcome::Failed && refusedForItsContent(outcome.status)) {
            const QString aside = spool_->setAside(delivering_);
            env_.err(
                QStringLiteral("WARNING: the spooled audit %1 was rejected (%2); it is kept as %3 "
                               "and not sent again.")
                    .arg(name, outcome.description, aside.isEmpty() ? delivering_ : aside));
            deliverNext();
            return;
        }
        // Any other failure leaves the rest of the queue in place and spools the new audit without
        // sending it.
        keepSpooledAndStop(outcome.description);
        spoolCurrentAndEnd(outcome.kind == DeliveryOutcome::TokenRefused ? ExitTokenRefused
                                                                         : ExitSpooled,
                           outcome.description);
        return;
    }
    if (outcome.kind == DeliveryOutcome::Delivered) {
        ++delivered_;
        currentDelivery_ = QStringLiteral("delivered");
        env_.out(
            QStringLiteral("Delivered the audit to %1 (%2).").arg(endpoint, outcome.description));
        finishRun(ExitDelivered);
        return;
    }
    // A token refusal gets its own exit status; every other failure gets ExitSpooled.
    spoolCurrentAndEnd(outcome.kind == DeliveryOutcome::TokenRefused ? ExitTokenRefused
                                                                     : ExitSpooled,
                       outcome.description);
}

// The spooled audit in delivery and those after it stay for the next run.
void CollectorRun::keepSpooledAndStop(const QString& why) {
    // The failed file plus those still queued: with two queued after it, staying is 3 and the
    // message says "with 2 more".
    const int staying = 1 + int(spooled_.size());
    env_.err(QStringLiteral("WARNING: the spooled audit %1 could not be delivered (%2); it stays "
                            "in the spool folder%3 and is sent again on the next run.")
                 .arg(QFileInfo(delivering_).fileName(), why,
                      staying > 1 ? QStringLiteral(" with %1 more").arg(staying - 1) : QString()));
    spooledCount_ += staying;
    spooled_.clear();
    delivering_.clear();
    spoolLock_.reset();
}

// Keeps the new audit in the spool folder; `why` is the delivery's failure,
// empty when the run was stopped before delivering.
void CollectorRun::spoolCurrentAndEnd(int exitStatus, const QString& why) {
    // An empty reason means an interruption, whose signal name is stored in interruptedBy_.
    if (why.isEmpty())
        env_.err(QStringLiteral("The run was stopped by %1; the audit is not delivered.")
                     .arg(interruptedBy_));
    else if (exitStatus == ExitTokenRefused)
        env_.err(QStringLiteral("ERROR: token refused: ") + why +
                 QStringLiteral(". Check the collector token stored for this machine."));
    else
        env_.err(QStringLiteral("ERROR: could not deliver the audit to ") +
                 displayUrl(config_.endpoint) + QStringLiteral(": ") + why + QLatin1Char('.'));
    QString error;
    int dropped = 0;
    // add returns the new file's path, or an empty string with error set; dropped gives how many
    // of the oldest audits were removed to stay within the limit.
    const QString file = spool_->add(currentAudit_, &error, &dropped);
    if (file.isEmpty()) {
        ++lost_;
        currentDelivery_ = QStringLiteral("lost");
        env_.err(QStringLiteral("ERROR: the audit is lost: it could not be delivered and could not "
                                "be kept in the spool folder %1: %2.")
                     .arg(spool_->dir(), error));
        finishRun(ExitLost);
        return;
    }
    ++spooledCount_;
    currentDelivery_ = QStringLiteral("spooled");
    env_.err(QStringLiteral("The audit is kept in %1 and will be sent first on the next run.")
                 .arg(file));
    if (dropped > 0) {
        // Dropped audits count as lost in the summary.
        lost_ += dropped;
        env_.err(
            QStringLiteral("WARNING: the spool folder keeps at most %1 audits; removed the %2.")
                .arg(maxSpooledAudits)
                .arg(plural(dropped, "oldest", "oldest")));
    }
    finishRun(exitStatus);
}

RunRecord CollectorRun::record() const {
    RunRecord record;
    // The record stays empty until finishChecks sets the key, as when preparation fails or the run
    // ends before its checks start.
    if (currentKey_.isEmpty())
        return record;
    record.delivery = currentDelivery_;
    record.auditId = QString::fromLatin1(currentKey_);
    record.sources = classCounts(results_);
    return record;
}

void CollectorRun::interrupt(const QString& signalName) {
    // Only the first signal acts. A deadline mark does not count, so a signal during a
    // deadline-cut delivery still stops it.
    if (phase_ == Phase::Ended ||
        (!interruptedBy_.isEmpty() && interruptedBy_ != QLatin1String("deadline")))
        return;
    switch (phase_) {
    case Phase::Idle:
        // Before start no audit exists, so the run ends with the internal failure status.
        end(ExitInternal);
        return;
    case Phase::Checking:
        interruptedBy_ = signalName;
        env_.err(QStringLiteral("WARNING: stopped by %1; the sources not finished are recorded as "
                                "\"timeout\".")
                     .arg(signalName));
        cutChecks(QStringLiteral("run.stopped"), QStringLiteral("stopped by ") + signalName,
                  QStringLiteral("not checked: the run was stopped by ") + signalName);
        return;
    case Phase::Delivering:
        // The audit's checks were complete; only its delivery stops.
        interruptedBy_ = signalName;
        // The guard is stopped first, so its timeout cannot report a second outcome for the
        // abandoned delivery.
        deliveryGuard_.stop();
        delivery_->abandon();
        // A spooled audit in flight, and the queue behind it, stay for the next run before the new
        // audit is spooled.
        if (!delivering_.isEmpty())
            keepSpooledAndStop(QStringLiteral("stopped by ") + signalName);
        spoolCurrentAndEnd(ExitSpooled, QString());
        return;
    case Phase::Ended:
        return;
    }
}

void CollectorRun::finishRun(int exitStatus) {
    // Tenths of a second, hundredths for a run shorter than one ("0.04 s", not "0.0 s").
    const double secondsTaken = double(clock_.elapsed()) / 1000.0;
    // 12.34 s gives "12.3", and 0.04 s gives "0.04".
    const QString elapsed = QString::number(secondsTaken, 'f', secondsTaken < 1 ? 2 : 1);
    const QString delivery = options_.dryRun ? QStringLiteral("dry run: nothing sent or spooled")
                                             : QStringLiteral("delivered %1, spooled %2, lost %3")
                                                   .arg(delivered_)
                                                   .arg(spooledCount_)
                                                   .arg(lost_);
    env_.out(QStringLiteral("Summary: %1 (%2); %3; %4 s.")
                 .arg(plural(results_.size(), "source", "sources"), countsByClass(results_),
                      delivery, elapsed));
    end(exitStatus);
}

void CollectorRun::end(int exitStatus) {
    // Acts at most once: the timers are stopped and any delivery is abandoned, so nothing fires
    // after finished is emitted.
    if (phase_ == Phase::Ended)
        return;
    phase_ = Phase::Ended;
    checksDeadline_.stop();
    deliveryGuard_.stop();
    if (delivery_)
        delivery_->abandon();
    Q_EMIT finished(exitStatus);
}
