#include "collector/CollectorRun.h"

#include "collector/AuditDocument.h"
#include "collector/CollectorPaths.h"
#include "collector/ExitCodes.h"
#include "collector/SourceCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTimer>

namespace {

constexpr int maxSpooledAudits = 50;

// A bearer token is one word of visible ASCII (RFC 6750); anything else would
// break, or be smuggled into, the request's headers.
bool isUsableToken(const QByteArray& token) {
    if (token.isEmpty())
        return false;
    for (const char c : token)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

QString plural(qsizetype n, const char* one, const char* many) {
    return QString::number(n) + QLatin1Char(' ') + QLatin1String(n == 1 ? one : many);
}

} // namespace

CollectorRun::CollectorRun(const CollectorOptions& options, const CollectorEnvironment& environment,
                           QObject* parent)
    : QObject(parent), options_(options), env_(environment) {}

CollectorRun::~CollectorRun() = default;

void CollectorRun::start() {
    const int status = prepare();
    if (status >= 0) {
        end(status);
        return;
    }
    startedAt_ = QDateTime::currentDateTimeUtc();
    const qsizetype n = config_.sources.size();
    env_.out(
        QStringLiteral("ORBEL ZEVRA Collector %1: auditing %2 from this machine, from the "
                       "outside only (DNS, TCP connection, TLS certificate, HTTP answer of the "
                       "base URL); no sign-in to any server.")
            .arg(QStringLiteral(ORBEL_VERSION), plural(n, "source", "sources")));
    const bool anySaas = std::any_of(config_.sources.cbegin(), config_.sources.cend(),
                                     [](const AuditSource& s) { return s.isSaas(); });
    if (anySaas)
        env_.out(QStringLiteral("BIMcloud SaaS sources are checked on their tenant URL; this audit "
                                "needs no browser sign-in."));
    if (discovery_ && anySaas)
        env_.out(QStringLiteral("HTTP exchanges of BIMcloud SaaS sources are written to ") +
                 options_.debugDir + QStringLiteral(" (no secrets)."));

    results_.resize(n);
    for (const AuditSource& source : std::as_const(config_.sources)) {
        CheckSettings settings;
        settings.stepTimeoutMs = options_.stepTimeoutMs;
        settings.ssl = ssl_;
        settings.discovery = discovery_.get();
        auto* check = new SourceCheck(source, settings, this);
        const int index = int(checks_.size());
        connect(check, &SourceCheck::lineReady, this,
                [this](const QString& line) { env_.out(line); });
        connect(check, &SourceCheck::finished, this, [this, index] { onCheckFinished(index); });
        checks_ << check;
    }
    startNextChecks();
}

int CollectorRun::prepare() {
    const ConfigReadResult read = readAuditConfig(options_.configPath);
    if (!read.config) {
        env_.err(QStringLiteral("ERROR: configuration file ") + options_.configPath +
                 QStringLiteral(": ") + read.error);
        return ExitUsage;
    }
    config_ = *read.config;

    const QString tokenName = config_.tokenEnv;
    if (!env_.variables.contains(tokenName) || env_.variables.value(tokenName).isEmpty()) {
        env_.err(QStringLiteral("ERROR: the collector token is missing: the variable ") +
                 tokenName + QStringLiteral(" is not set or empty."));
        return ExitMissingSecret;
    }
    token_ = env_.variables.value(tokenName).trimmed().toUtf8();
    if (!isUsableToken(token_)) {
        env_.err(
            QStringLiteral("ERROR: the variable ") + tokenName +
            QStringLiteral(" holds no usable token (it contains spaces or control characters)."));
        return ExitMissingSecret;
    }

    ssl_ = QSslConfiguration::defaultConfiguration();
    QString caFile = options_.caFile;
    if (caFile.isEmpty() && QFileInfo::exists(defaultExtraCaFile(options_.configPath)))
        caFile = defaultExtraCaFile(options_.configPath);
    if (!caFile.isEmpty()) {
        const QList<QSslCertificate> extra = QSslCertificate::fromPath(caFile, QSsl::Pem);
        if (extra.isEmpty()) {
            env_.err(QStringLiteral("ERROR: the CA file ") + caFile +
                     QStringLiteral(" cannot be read or holds no PEM certificate."));
            return ExitUsage;
        }
        ssl_.setCaCertificates(QSslConfiguration::systemCaCertificates() + extra);
    }

    proxy_ = chooseIngestProxy(config_.endpoint, env_.variables);
    if (!proxy_.error.isEmpty()) {
        env_.err(QStringLiteral("ERROR: the variable ") + proxy_.variable +
                 QStringLiteral(" holds no usable proxy URL: ") + proxy_.error + QLatin1Char('.'));
        return ExitUsage;
    }

    const QString spoolDir =
        options_.spoolDir.isEmpty()
            ? collectorSpoolDir(env_.root, env_.home, env_.variables, env_.asRoot)
            : options_.spoolDir;
    spool_ = std::make_unique<Spool>(spoolDir, maxSpooledAudits);

    if (!options_.debugDir.isEmpty()) {
        if (QDir().mkpath(options_.debugDir))
            discovery_ = std::make_unique<DiscoveryLog>(options_.debugDir);
        else
            env_.err(QStringLiteral("WARNING: cannot create the debug folder ") +
                     options_.debugDir + QStringLiteral("; no discovery exchanges are written."));
    }
    return -1;
}

void CollectorRun::startNextChecks() {
    while (running_ < options_.parallel && nextCheck_ < checks_.size()) {
        ++running_;
        checks_.at(nextCheck_++)->start();
    }
}

void CollectorRun::onCheckFinished(int index) {
    SourceCheck* check = checks_.at(index);
    results_[index] = check->result();
    check->deleteLater();
    --running_;
    ++finishedChecks_;
    if (finishedChecks_ < checks_.size()) {
        startNextChecks();
        return;
    }

    QList<SourceResult> results;
    QMap<QString, int> counts;
    for (const auto& r : std::as_const(results_)) {
        results << *r;
        ++counts[r->result];
    }
    QStringList parts;
    for (const QString& key :
         {resultOk, resultDns, resultRefused, resultTimeout, resultTls, resultHttp})
        if (counts.value(key) > 0)
            parts << QStringLiteral("%1 %2").arg(counts.value(key)).arg(key);
    env_.out(
        QStringLiteral("Audited %1: %2.")
            .arg(plural(results.size(), "source", "sources"), parts.join(QStringLiteral(", "))));

    AuditRun run;
    run.clientCode = config_.sources.first().clientCode;
    run.hostName = env_.hostName;
    run.startedAt = startedAt_;
    run.finishedAt = QDateTime::currentDateTimeUtc();
    currentAudit_ = auditDocument(run, results);

    DeliverySettings settings;
    settings.endpoint = config_.endpoint;
    settings.token = token_;
    settings.ssl = ssl_;
    settings.timeoutMs = options_.stepTimeoutMs;
    settings.retries = options_.retries;
    settings.retryDelayMs = options_.retryDelayMs;
    settings.proxy = proxy_;
    delivery_ = new Delivery(settings, this);
    connect(delivery_, &Delivery::retrying, this, [this](const QString& why, int delayMs) {
        env_.err(QStringLiteral("WARNING: delivery failed (%1); trying again in %2 s.")
                     .arg(why)
                     .arg(delayMs / 1000.0, 0, 'g', 3));
    });
    connect(delivery_, &Delivery::done, this, &CollectorRun::onDelivered);

    spooled_ = spool_->pending();
    if (!spooled_.isEmpty())
        env_.out(QStringLiteral("Delivering %1 first.")
                     .arg(plural(spooled_.size(), "spooled audit", "spooled audits")));
    deliverNext();
}

void CollectorRun::deliverNext() {
    while (!spooled_.isEmpty()) {
        delivering_ = spooled_.takeFirst();
        QFile file(delivering_);
        if (file.open(QIODevice::ReadOnly)) {
            delivery_->deliver(file.readAll(), QByteArray());
            return;
        }
        env_.err(QStringLiteral("WARNING: cannot read the spooled audit ") + delivering_);
    }
    delivering_.clear();
    delivery_->deliver(currentAudit_, QByteArray());
}

void CollectorRun::onDelivered(const DeliveryOutcome& outcome) {
    const QString endpoint = displayUrl(config_.endpoint);
    if (!delivering_.isEmpty()) {
        const QString name = QFileInfo(delivering_).fileName();
        if (outcome.kind == DeliveryOutcome::Delivered) {
            spool_->remove(delivering_);
            ++deliveredSpooled_;
            env_.out(QStringLiteral("Delivered the spooled audit %1 (%2).")
                         .arg(name, outcome.description));
            deliverNext();
            return;
        }
        if (outcome.kind == DeliveryOutcome::Failed && outcome.status >= 400 &&
            outcome.status < 500) {
            // Refused for its content: set aside, kept, and never sent again.
            const QString aside =
                QFileInfo(delivering_).dir().filePath(QStringLiteral("rejected-") + name);
            QFile::rename(delivering_, aside);
            env_.err(
                QStringLiteral("WARNING: the spooled audit %1 was rejected (%2); it is kept as %3.")
                    .arg(name, outcome.description, aside));
            deliverNext();
            return;
        }
        const int status =
            outcome.kind == DeliveryOutcome::TokenRefused ? ExitTokenRefused : ExitSpooled;
        spoolCurrentAndEnd(status, outcome.description);
        return;
    }
    if (outcome.kind == DeliveryOutcome::Delivered) {
        env_.out(
            QStringLiteral("Delivered the audit to %1 (%2).").arg(endpoint, outcome.description));
        end(ExitDelivered);
        return;
    }
    spoolCurrentAndEnd(outcome.kind == DeliveryOutcome::TokenRefused ? ExitTokenRefused
                                                                     : ExitSpooled,
                       outcome.description);
}

void CollectorRun::spoolCurrentAndEnd(int exitStatus, const QString& why) {
    if (exitStatus == ExitTokenRefused)
        env_.err(QStringLiteral("ERROR: token refused: ") + why +
                 QStringLiteral(". Check the collector token stored for this machine."));
    else
        env_.err(QStringLiteral("ERROR: could not deliver the audit to ") +
                 displayUrl(config_.endpoint) + QStringLiteral(": ") + why + QLatin1Char('.'));
    QString error;
    int dropped = 0;
    const QString file = spool_->add(currentAudit_, &error, &dropped);
    if (file.isEmpty()) {
        env_.err(QStringLiteral("ERROR: the audit could not be kept in the spool folder: ") +
                 error);
    } else {
        env_.err(QStringLiteral("The audit is kept in %1 and will be sent first on the next run.")
                     .arg(file));
        if (dropped > 0)
            env_.err(
                QStringLiteral("WARNING: the spool folder keeps at most %1 audits; removed the %2.")
                    .arg(maxSpooledAudits)
                    .arg(plural(dropped, "oldest", "oldest")));
    }
    end(exitStatus);
}

void CollectorRun::end(int exitStatus) {
    if (ended_)
        return;
    ended_ = true;
    Q_EMIT finished(exitStatus);
}
