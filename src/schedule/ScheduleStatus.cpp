/*
 * Builds the status of the scheduled collector setup by reading the schedule files, the
 * configuration, the last run's record and the spool, and by asking a SchedulerProbe for facts
 * only a running system knows. Three parsers turn the systemd, cron and launchd schedule texts
 * into one InstalledSchedule, and scheduleOf accepts it only when its hours are evenly spaced
 * across the day. gatherScheduleStatus runs a one-use Gathering object that fills a ScheduleStatus
 * step by step. Later checks read what earlier ones stored, and each finding adds a StatusProblem.
 * scheduleStatusExitCode then folds those problems into the single exit status that monitoring
 * tools read.
 */
#include "schedule/ScheduleStatus.h"

#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "exec/BoundedCommand.h"
#include "exec/KeychainCommands.h"
#include "platform/FileRead.h"
#include "schedule/ScheduleTime.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The schedule files and what the helper writes into them.
constexpr qint64 scheduleFileLimit = qint64{64} * 1024;
constexpr qint64 runRecordLimit = qint64{64} * 1024;
// Only named in the schedule_inactive text, as the unit to enable.
const QString timerUnit = QStringLiteral("orbel-zevra-collector-full.timer");

// Hidden comes from stat failing with EACCES, so a folder on the path cannot be searched by this
// user; any other failure counts as Absent.
enum class Presence { Present, Absent, Hidden };

// Whether a file is there; Hidden when this user may not look into its folder.
Presence presenceOf(const QString& path, struct stat* info = nullptr) {
    // Callers that need the mode or modification time pass info; the others stat into this local.
    struct stat own {};
    struct stat* target = info ? info : &own;
    if (::stat(QFile::encodeName(path).constData(), target) == 0)
        return Presence::Present;
    return errno == EACCES ? Presence::Hidden : Presence::Absent;
}

// The schedule from a start minute and a list of hours, as the helper writes
// them: every interval divides 24, so the hours are evenly spaced.
std::optional<InstalledSchedule> scheduleOf(int minute, QList<int> hours) {
    // The minute and an empty list are rejected before sorting; hour ranges are checked after
    // duplicates are gone.
    if (minute < 0 || minute > 59 || hours.isEmpty())
        return std::nullopt;
    // Sorting and dropping duplicates first means "13,1,1" is read as hours 1 and 13 before the
    // spacing checks.
    std::sort(hours.begin(), hours.end());
    hours.erase(std::unique(hours.begin(), hours.end()), hours.end());
    for (const int hour : hours)
        if (hour < 0 || hour > 23)
            return std::nullopt;
    // The count of distinct hours must divide 24: 5 hours fails here, and 3 hours give an interval
    // of 8.
    if (24 % hours.size() != 0)
        return std::nullopt;
    const int interval = 24 / static_cast<int>(hours.size());
    // Each neighbour must be exactly one interval apart: 1,9,17 passes with 8, while 1,5 (interval
    // 12) fails. The gap from the last hour back round to the first needs no check, since count
    // times interval is 24.
    for (qsizetype i = 1; i < hours.size(); ++i)
        if (hours.at(i) - hours.at(i - 1) != interval)
            return std::nullopt;
    return InstalledSchedule{minute, hours, interval};
}

// Splits on commas with no trimming, so an empty or non-numeric piece, as in "1,,13", rejects the
// whole list; range checks are left to scheduleOf.
std::optional<QList<int>> hourList(const QString& text) {
    QList<int> hours;
    for (const QString& word : text.split(QLatin1Char(','))) {
        bool ok = false;
        const int hour = word.toInt(&ok);
        if (!ok)
            return std::nullopt;
        hours << hour;
    }
    return hours;
}

} // namespace

QString InstalledSchedule::text() const {
    return scheduleDescription(ScheduleTime{hours.value(0), minute, intervalHours});
}

std::optional<InstalledSchedule> parseCronEntry(const QByteArray& text) {
    // "MINUTE HOURS * * * root COMMAND": the one line that is neither a
    // comment nor a variable.
    static const QRegularExpression line(
        QStringLiteral("^([0-9]{1,2})\\s+([0-9,]+)\\s+\\*\\s+\\*\\s+\\*\\s+root\\s+\\S"));
    // Only the first line that matches counts: a later matching line is never looked at, and a bad
    // hour list on the first one ends the parse with no schedule.
    for (const QString& row : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        const QRegularExpressionMatch match = line.match(row);
        if (!match.hasMatch())
            continue;
        const std::optional<QList<int>> hours = hourList(match.captured(2));
        if (!hours)
            return std::nullopt;
        // The minute capture allows two digits, so 60 to 99 get through here and are rejected by
        // scheduleOf.
        return scheduleOf(match.captured(1).toInt(), *hours);
    }
    return std::nullopt;
}

std::optional<InstalledSchedule> parseSystemdTimer(const QByteArray& text) {
    // "OnCalendar=*-*-* HH,HH:MM:00"
    static const QRegularExpression line(
        QStringLiteral("^OnCalendar=\\*-\\*-\\*\\s+([0-9,]+):([0-9]{1,2}):00\\s*$"),
        QRegularExpression::MultilineOption);
    // MultilineOption lets ^ and $ match at each line; only the first matching line is used.
    const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
    if (!match.hasMatch())
        return std::nullopt;
    const std::optional<QList<int>> hours = hourList(match.captured(1));
    if (!hours)
        return std::nullopt;
    return scheduleOf(match.captured(2).toInt(), *hours);
}

std::optional<InstalledSchedule> parseLaunchdJob(const QByteArray& text) {
    // StartCalendarInterval: one <dict> of Hour and Minute per start.
    static const QRegularExpression start(QStringLiteral(
        "<dict>\\s*<key>Hour</key>\\s*<integer>([0-9]+)</integer>\\s*<key>Minute</key>\\s*"
        "<integer>([0-9]+)</integer>\\s*</dict>"));
    QList<int> hours;
    std::optional<int> minute;
    QRegularExpressionMatchIterator it = start.globalMatch(QString::fromUtf8(text));
    // Collects every Hour/Minute dict in file order. All of them must share one minute, so a job
    // starting at 01:30 and at 13:45 gives no schedule. Hour order does not matter, because
    // scheduleOf sorts.
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        const int m = match.captured(2).toInt();
        if (minute && *minute != m)
            return std::nullopt;
        minute = m;
        hours << match.captured(1).toInt();
    }
    // A job with no matching dict has no minute and so no schedule.
    if (!minute)
        return std::nullopt;
    return scheduleOf(*minute, hours);
}

// Tries today, tomorrow and the day after in local time, with the hours in ascending order, and
// returns the first start strictly later than after, converted to UTC. With minute 30 and hours 1
// and 13, a local 14:00 gives tomorrow's 01:30. A candidate whose isValid fails is passed over. If
// nothing in the three days fits, the result is an invalid QDateTime.
QDateTime nextStart(const InstalledSchedule& schedule, const QDateTime& after) {
    const QDateTime local = after.toLocalTime();
    for (int day = 0; day <= 2; ++day) {
        const QDate date = local.date().addDays(day);
        for (const int hour : schedule.hours) {
            const QDateTime candidate(date, QTime(hour, schedule.minute));
            if (candidate.isValid() && candidate > local)
                return candidate.toUTC();
        }
    }
    return QDateTime();
}

// ActiveState sets active to true only for exactly "active" and to false for any other value;
// without such a line it stays unset. A NextElapseUSecRealtime line counts only when it ends in a
// date, a time and "UTC", and a later such line replaces an earlier one.
SchedulerProbe::SystemdTimer systemdTimerOfShow(const QByteArray& output) {
    SchedulerProbe::SystemdTimer facts;
    static const QRegularExpression stamp(
        QStringLiteral("([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}) UTC$"));
    for (const QByteArray& raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(QLatin1String("ActiveState=")))
            facts.active = line == QLatin1String("ActiveState=active");
        if (!line.startsWith(QLatin1String("NextElapseUSecRealtime=")))
            continue;
        const QRegularExpressionMatch match = stamp.match(line);
        if (!match.hasMatch())
            continue;
        const QDateTime local =
            QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        // fromString yields a local-time value. Rebuilding it from its date and time with Qt::UTC
        // keeps the printed clock reading as UTC instead of shifting it by the local offset.
        const QDateTime next(local.date(), local.time(), Qt::UTC);
        if (next.isValid())
            facts.next = next;
    }
    return facts;
}

namespace {

// The gathering, one fact at a time, into the status.
class Gathering {
  public:
    // now_ is asked once, so every time comparison in one gathering uses the same moment.
    Gathering(const Paths& paths, const Tools& tools, const SchedulerProbe& probe)
        : paths_(paths), tools_(tools), probe_(probe), now_(probe.now()) {}

    // Order matters here. findSchedule sets installed and installedAt_, which checkProduct,
    // checkFreshness and checkKeychain depend on, and readRecord stores lastRun before
    // checkFreshness reads it. Whatever could not be checked without rights collects in hidden_
    // and is reported once, at the end, as a single needs_administrator problem.
    ScheduleStatus run() {
        findSchedule();
        checkProduct();
        readRecord();
        countSpool();
        if (status_.installed)
            checkFreshness();
        checkKeychain();
        if (!hidden_.isEmpty())
            problem(QStringLiteral("needs_administrator"),
                    QStringLiteral("Only an administrator can check %1: run \"sudo orbel-zevra "
                                   "--status\".")
                        .arg(hidden_.join(QStringLiteral(", "))));
        return status_;
    }

  private:
    void problem(const QString& code, const QString& text) {
        status_.problems << StatusProblem{code, text};
    }

    // Which schedule is installed, how it is set, whether its scheduler runs
    // and when it starts next.
    void findSchedule() {
        // The kinds are tried in this order and the first file present wins, so with both a
        // systemd timer and a cron entry only the timer is reported. A file this user may not see
        // counts as not present here.
        const struct {
            QString scheduler;
            QString file;
            std::optional<InstalledSchedule> (*parse)(const QByteArray&);
        } kinds[] = {
            {QStringLiteral("systemd"), paths_.systemdTimer, parseSystemdTimer},
            {QStringLiteral("cron"), paths_.cronEntry, parseCronEntry},
            {QStringLiteral("launchd"), paths_.launchdJob, parseLaunchdJob},
        };
        for (const auto& kind : kinds) {
            struct stat info {};
            if (presenceOf(kind.file, &info) != Presence::Present)
                continue;
            status_.installed = true;
            status_.scheduler = kind.scheduler;
            status_.scheduleFile = kind.file;
            // The schedule file's modification time stands for when the schedule was installed;
            // checkFreshness measures from it when no run is recorded.
            installedAt_ = QDateTime::fromSecsSinceEpoch(info.st_mtime, Qt::UTC);
            const std::optional<QByteArray> text = readRegularFile(kind.file, scheduleFileLimit);
            // A file that cannot be read and one that does not parse both leave schedule empty and
            // give schedule_entry_invalid.
            status_.schedule = text ? kind.parse(*text) : std::nullopt;
            if (!status_.schedule)
                problem(QStringLiteral("schedule_entry_invalid"),
                        QStringLiteral("The schedule %1 holds no start time of this product: run "
                                       "Setup scheduled again.")
                            .arg(kind.file));
            break;
        }
        // Configuration or a launcher left behind without any schedule file marks a broken
        // installation rather than none. Either way, nothing more about the schedule is checked.
        if (!status_.installed) {
            const bool leftOver = presenceOf(paths_.machineConfigJson) == Presence::Present ||
                                  presenceOf(paths_.scheduledLauncher) == Presence::Present;
            if (leftOver)
                problem(QStringLiteral("schedule_entry_missing"),
                        QStringLiteral("No schedule is installed, yet the machine-wide "
                                       "configuration is there: run Setup scheduled again."));
            else
                problem(QStringLiteral("not_installed"),
                        QStringLiteral("No schedule is installed: Setup scheduled in ORBEL ZEVRA "
                                       "installs one."));
            return;
        }
        // Only a service known to be absent is reported; one hidden from this user is not.
        if (status_.scheduler == QLatin1String("systemd") &&
            presenceOf(paths_.systemdService) == Presence::Absent)
            problem(QStringLiteral("schedule_entry_missing"),
                    QStringLiteral("The timer's service %1 is missing: run Setup scheduled again.")
                        .arg(paths_.systemdService));
        checkScheduler();
    }

    // Sets schedulerRunning for the found scheduler. With systemd, systemd's own next elapse is
    // preferred. Without that figure, the next run is computed from the parsed schedule, and it
    // stays empty when the schedule did not parse.
    void checkScheduler() {
        status_.schedulerRunning = probe_.runs(status_.scheduler);
        if (!*status_.schedulerRunning) {
            schedulerNotRunning();
            return;
        }
        if (status_.scheduler == QLatin1String("systemd")) {
            const SchedulerProbe::SystemdTimer timer = probe_.systemdTimer();
            // Comparing the optional with false is true only when the state is known and false; an
            // unknown state falls through to the next-run lookup.
            if (timer.active == false) {
                problem(QStringLiteral("schedule_inactive"),
                        QStringLiteral("systemd does not run the timer %1 (it is not active): "
                                       "run \"systemctl enable --now %1\" as root.")
                            .arg(timerUnit));
                return;
            }
            if (timer.next) {
                status_.nextRun = timer.next->toUTC();
                return;
            }
        }
        if (status_.schedule)
            status_.nextRun = nextStart(*status_.schedule, now_);
    }

    // The text is chosen by scheduler, and any name other than cron and systemd gets the launchd
    // text.
    void schedulerNotRunning() {
        if (status_.scheduler == QLatin1String("cron"))
            problem(QStringLiteral("scheduler_not_running"),
                    QStringLiteral("No cron daemon is running on this machine, so the cron entry "
                                   "never starts the collector: install and start one (on Debian: "
                                   "\"apt-get install cron\", then \"service cron start\")."));
        else if (status_.scheduler == QLatin1String("systemd"))
            problem(QStringLiteral("scheduler_not_running"),
                    QStringLiteral("systemd is not running as the init system of this machine, so "
                                   "the systemd timer never starts the collector."));
        else
            problem(QStringLiteral("scheduler_not_running"),
                    QStringLiteral("launchd is not running on this machine, so the launchd job "
                                   "never starts the collector."));
    }

    // The collector, the machine-wide configuration and the launcher.
    void checkProduct() {
        if (!status_.installed)
            return;
        struct stat info {};
        // A collector hidden from this user adds no problem and is not listed in hidden_. The
        // executable test accepts any one of the three execute bits.
        const Presence collector = presenceOf(paths_.collectorBin, &info);
        if (collector == Presence::Absent)
            problem(QStringLiteral("collector_missing"),
                    QStringLiteral("The collector %1 is missing: reinstall ORBEL ZEVRA.")
                        .arg(paths_.collectorBin));
        else if (collector == Presence::Present &&
                 (!S_ISREG(info.st_mode) || (info.st_mode & 0111) == 0))
            problem(QStringLiteral("collector_not_executable"),
                    QStringLiteral("The collector %1 is not an executable file: reinstall ORBEL "
                                   "ZEVRA.")
                        .arg(paths_.collectorBin));
        checkConfiguration();
        switch (presenceOf(paths_.scheduledLauncher)) {
        case Presence::Present:
            break;
        case Presence::Absent:
            problem(QStringLiteral("launcher_missing"),
                    QStringLiteral("The scheduled launcher %1 is missing: run Setup scheduled "
                                   "again.")
                        .arg(paths_.scheduledLauncher));
            break;
        case Presence::Hidden:
            hidden_ << QStringLiteral("the launcher");
            break;
        }
    }

    // Both files must be readable regular files within maxReadableFileBytes. The first one that is
    // not gives one problem, and the content checks are then skipped. An absent file is
    // config_missing; any other failure, a hidden file included, is config_unreadable with
    // readRegularFile's reason.
    void checkConfiguration() {
        for (const QString& file : {paths_.machineConfigJson, paths_.machineSettingsEnv}) {
            QString why;
            if (readRegularFile(file, maxReadableFileBytes, &why))
                continue;
            if (presenceOf(file) == Presence::Absent)
                problem(QStringLiteral("config_missing"),
                        QStringLiteral("The machine-wide configuration file %1 is missing: run "
                                       "Setup scheduled again.")
                            .arg(file));
            else
                problem(QStringLiteral("config_unreadable"),
                        QStringLiteral("The machine-wide configuration file %1 cannot be read: "
                                       "%2.")
                            .arg(file, why));
            return;
        }
        // A configuration with no usable source is reported before its ingest endpoint is checked,
        // so this step adds at most one config_invalid.
        if (loadMonitoredSources(paths_.machineConfigJson).isEmpty())
            problem(QStringLiteral("config_invalid"),
                    QStringLiteral("The machine-wide configuration %1 names no usable source: run "
                                   "Setup scheduled again.")
                        .arg(paths_.machineConfigJson));
        else if (!configContainsHttpsIngest(paths_.machineConfigJson))
            problem(QStringLiteral("config_invalid"),
                    QStringLiteral("The machine-wide configuration %1 has no https ingest "
                                   "endpoint: run Setup scheduled again.")
                        .arg(paths_.machineConfigJson));
    }

    // The last run's record: none when there is no file; reported when it
    // cannot be read or is not a record.
    void readRecord() {
        // Only an absent record is skipped silently; one hidden from this user reaches the read
        // and is reported as invalid with the read's reason.
        if (presenceOf(paths_.lastRunRecord) == Presence::Absent)
            return;
        QString why;
        const std::optional<QByteArray> bytes =
            readRegularFile(paths_.lastRunRecord, runRecordLimit, &why);
        QJsonParseError error{};
        const QJsonDocument document =
            bytes ? QJsonDocument::fromJson(*bytes, &error) : QJsonDocument();
        // A parse error or a non-object replaces the read's reason, so the message names the real
        // cause.
        if (bytes && (error.error != QJsonParseError::NoError || !document.isObject()))
            why = QStringLiteral("it is not a JSON object");
        if (!bytes || !document.isObject()) {
            problem(QStringLiteral("last_run_record_invalid"),
                    QStringLiteral("The last run's record %1 cannot be read: %2.")
                        .arg(paths_.lastRunRecord, why));
            return;
        }
        // lastRun is set only for a JSON object; checkFreshness and the report rely on that.
        status_.lastRun = document.object();
        const QString meaning = status_.lastRun->value(QLatin1String("meaning")).toString();
        // Any meaning other than delivered, an empty or missing one included, counts as a failed
        // run.
        if (meaning != QLatin1String("delivered"))
            problem(QStringLiteral("last_run_failed"),
                    QStringLiteral("The last run did not deliver its audit: %1.")
                        .arg(meaningText(*status_.lastRun)));
        // A BIMcloud SaaS tenant the scheduled run had no valid sign-in for:
        // audited from the outside only until someone signs in.
        const int needed = status_.lastRun->value(QLatin1String("sources"))
                               .toObject()
                               .value(QLatin1String("signin_needed"))
                               .toInt();
        // A missing or non-numeric count reads as 0 and adds nothing; 1 says tenant, and 2 or more
        // says tenants.
        if (needed > 0)
            problem(QStringLiteral("saas_signin_needed"),
                    QStringLiteral("The last run could not sign in to %1 BIMcloud SaaS %2: sign "
                                   "in once with Run now, then use Update schedule (Edit "
                                   "sources + schedule) to hand the sign-in to the scheduled "
                                   "runs.")
                        .arg(needed)
                        .arg(needed == 1 ? QStringLiteral("tenant") : QStringLiteral("tenants")));
    }

    // An absent spool counts as 0 audits. A spool this user cannot list leaves spoolCount empty,
    // which the report shows as a check for administrators only.
    void countSpool() {
        const QString dir = paths_.machineSpoolDir;
        const Presence presence = presenceOf(dir);
        if (presence == Presence::Absent) {
            status_.spoolCount = 0;
            return;
        }
        // Even a visible folder needs read and search rights before its entries can be listed;
        // without them it is treated as hidden.
        if (presence == Presence::Hidden ||
            ::access(QFile::encodeName(dir).constData(), R_OK | X_OK) != 0) {
            hidden_ << QStringLiteral("the spool");
            return;
        }
        const QFileInfoList audits = QDir(dir).entryInfoList(
            {QStringLiteral("audit-*.json")}, QDir::Files | QDir::Hidden, QDir::Name);
        status_.spoolCount = static_cast<int>(audits.size());
        // spoolOldest ends as the earliest modification time among the audits, in UTC, and stays
        // empty for an empty spool.
        for (const QFileInfo& audit : audits) {
            const QDateTime modified = audit.lastModified().toUTC();
            if (!status_.spoolOldest || modified < *status_.spoolOldest)
                status_.spoolOldest = modified;
        }
        if (!audits.isEmpty())
            problem(QStringLiteral("spool_waiting"),
                    QStringLiteral("%1 in the spool %2, the oldest since %3: the next run sends "
                                   "them.")
                        .arg(audits.size() == 1
                                 ? QStringLiteral("1 undelivered audit waits")
                                 : QStringLiteral("%1 undelivered audits wait").arg(audits.size()),
                             dir, statusTimeText(*status_.spoolOldest)));
    }

    // No run recorded within two intervals: from the last run's start, or,
    // without a record, from when the schedule was installed.
    void checkFreshness() {
        // Without a parsed schedule there is no interval to measure against.
        if (!status_.schedule)
            return;
        // Two intervals in seconds: an every-4-hours schedule allows 2 * 4 * 3600 = 28800 seconds,
        // reported as 8 hours.
        const qint64 allowed = qint64{2} * status_.schedule->intervalHours * 3600;
        const QDateTime lastStart =
            status_.lastRun
                ? QDateTime::fromString(status_.lastRun->value(QLatin1String("started")).toString(),
                                        Qt::ISODate)
                : QDateTime();
        // A record whose started value parses is measured from that start, and the check ends here
        // whether the run is stale or not.
        if (lastStart.isValid()) {
            if (lastStart.secsTo(now_) > allowed)
                problem(QStringLiteral("stale_last_success"),
                        QStringLiteral("No scheduled run since %1, more than two intervals (%2 "
                                       "hours) ago.")
                            .arg(statusTimeText(lastStart))
                            .arg(allowed / 3600));
            return;
        }
        // The install time is used only when there is no record at all; a record whose started
        // value does not parse adds no problem.
        if (!status_.lastRun && installedAt_.isValid() && installedAt_.secsTo(now_) > allowed)
            problem(QStringLiteral("stale_last_success"),
                    QStringLiteral("No scheduled run has been recorded since the schedule was "
                                   "installed at %1, more than two intervals (%2 hours) ago.")
                        .arg(statusTimeText(installedAt_))
                        .arg(allowed / 3600));
    }

    // The two System keychain items the scheduled runs read: only root may
    // look. The find asks for the item alone (neither -w nor -g), so no
    // secret comes back: only whether the item is there matters.
    void checkKeychain() {
        if (!status_.installed)
            return;
        // Without root rights the items are put first in hidden_, so the administrator note names
        // them before the launcher or the spool.
        if (!probe_.administrator()) {
            hidden_.prepend(QStringLiteral("the System keychain items"));
            return;
        }
        const struct {
            const char* what;
            const char* key;
            QString service;
        } items[] = {
            {"BIMcloud password", "BIMCLOUD_KEYCHAIN_ACCOUNT", collectorKeychainService},
            {"collector token", "COLLECTOR_KEYCHAIN_ACCOUNT", ingestKeychainService},
        };
        for (const auto& item : items) {
            const std::optional<QString> account =
                envValue(paths_.machineSettingsEnv, QString::fromLatin1(item.key));
            // The account for each item comes from the machine settings file. An item without a
            // non-empty account, or a missing security tool, means the item is skipped rather than
            // reported.
            if (!account || account->isEmpty() || tools_.security.isEmpty())
                continue;
            const std::optional<BoundedCommandResult> found = runBoundedCommand(
                tools_.security,
                {QStringLiteral("find-generic-password"), QStringLiteral("-a"), *account,
                 QStringLiteral("-s"), item.service, paths_.systemKeychain},
                std::chrono::milliseconds(2000));
            // Only exit status 44 counts as a missing item; no result at all, or any other status,
            // adds nothing.
            if (found && found->status == 44)
                problem(QStringLiteral("keychain_item_missing"),
                        QStringLiteral("The System keychain has no %1 (service \"%2\", account "
                                       "\"%3\"): run Setup scheduled again.")
                            .arg(QLatin1String(item.what), item.service, *account));
        }
    }

    // Turns a record's meaning into words for last_run_failed. A meaning not in the table,
    // delivered included, falls back to the exit status, which shows -1 when exit_status is
    // absent.
    static QString meaningText(const QJsonObject& record) {
        const QString meaning = record.value(QLatin1String("meaning")).toString();
        static const QHash<QString, QString> texts = {
            {QStringLiteral("spooled"),
             QStringLiteral("delivery failed, and the audit waits in the spool for the next run")},
            {QStringLiteral("token_refused"),
             QStringLiteral("the ingest refused the collector token, and the audit waits in the "
                            "spool")},
            {QStringLiteral("lost"),
             QStringLiteral("delivery failed, and the audit could not be kept: it is lost")},
            {QStringLiteral("usage"),
             QStringLiteral("the collector refused its command line or configuration")},
            {QStringLiteral("missing_secret"),
             QStringLiteral("the collector token was missing or not a token")},
            {QStringLiteral("internal"), QStringLiteral("the collector had an internal error")},
            {QStringLiteral("secrets_missing"),
             QStringLiteral("the System keychain items could not be read")},
            {QStringLiteral("stopped_time_limit"),
             QStringLiteral("the collector was stopped at the run's time limit")},
            {QStringLiteral("killed"), QStringLiteral("the collector was ended by a signal")},
            {QStringLiteral("collector_missing"), QStringLiteral("the collector was missing")},
        };
        const QString text = texts.value(meaning);
        const int exitStatus = record.value(QLatin1String("exit_status")).toInt(-1);
        return text.isEmpty() ? QStringLiteral("it ended with exit status %1").arg(exitStatus)
                              : text;
    }

    const Paths& paths_;
    const Tools& tools_;
    const SchedulerProbe& probe_;
    const QDateTime now_;
    // Modification time of the schedule file that was found; it stays invalid when no schedule was
    // found.
    QDateTime installedAt_;
    QStringList hidden_; // what only an administrator can check
    ScheduleStatus status_;
};

} // namespace

ScheduleStatus gatherScheduleStatus(const Paths& paths, const Tools& tools,
                                    const SchedulerProbe& probe) {
    // Each call builds a fresh Gathering, so no status carries over from one call to the next.
    return Gathering(paths, tools, probe).run();
}

// Maps each problem code to its exit status and returns the lowest nonzero one, or 0 when none
// maps above 0. needs_administrator maps to 0, so a note alone leaves the exit at 0. A code not in
// the table maps to 1, which beats every listed code. For example, spool_waiting (7) together with
// last_run_failed (6) gives 6.
int scheduleStatusExitCode(const ScheduleStatus& status) {
    static const QHash<QString, int> codes = {
        {QStringLiteral("not_installed"), 3},
        {QStringLiteral("schedule_entry_missing"), 4},
        {QStringLiteral("schedule_entry_invalid"), 4},
        {QStringLiteral("collector_missing"), 4},
        {QStringLiteral("collector_not_executable"), 4},
        {QStringLiteral("config_missing"), 4},
        {QStringLiteral("config_unreadable"), 4},
        {QStringLiteral("config_invalid"), 4},
        {QStringLiteral("launcher_missing"), 4},
        {QStringLiteral("keychain_item_missing"), 4},
        {QStringLiteral("scheduler_not_running"), 5},
        {QStringLiteral("schedule_inactive"), 5},
        {QStringLiteral("last_run_failed"), 6},
        {QStringLiteral("last_run_record_invalid"), 6},
        {QStringLiteral("saas_signin_needed"), 6},
        {QStringLiteral("stale_last_success"), 6},
        {QStringLiteral("spool_waiting"), 7},
        {QStringLiteral("needs_administrator"), 0},
    };
    int exit = 0;
    for (const StatusProblem& p : status.problems) {
        const int code = codes.value(p.code, 1);
        // A 0 never replaces anything: the first nonzero code sets exit, and later codes can only
        // lower it.
        if (code != 0 && (exit == 0 || code < exit))
            exit = code;
    }
    return exit;
}
