/*
 * Renders a gathered ScheduleStatus in two ways: as lines of text for people and as a JSON object.
 * Both read only the status. The JSON also carries scheduleStatusExitCode's result, so the exit
 * status a tool sees and the one in the JSON come from the same problems. The needs_administrator
 * problem is shown as a note in the text but stays in the JSON problems list.
 */
#include "schedule/ScheduleStatus.h"

#include <QJsonArray>

namespace {

// The one problem code that the text shows as a note rather than as a problem.
const QString adminNote = QStringLiteral("needs_administrator");

// Any scheduler other than systemd and cron is named as a launchd job.
QString scheduleName(const ScheduleStatus& status) {
    if (status.scheduler == QLatin1String("systemd"))
        return QStringLiteral("systemd timer %1").arg(status.scheduleFile);
    if (status.scheduler == QLatin1String("cron"))
        return QStringLiteral("cron entry %1").arg(status.scheduleFile);
    return QStringLiteral("launchd job %1").arg(status.scheduleFile);
}

// "3 ok, 1 dns" from the record's count of sources per result class.
QString sourcesText(const QJsonObject& sources) {
    QStringList parts;
    // Keys come out in QJsonObject's sorted key order, and a non-numeric count prints as 0.
    for (auto it = sources.begin(); it != sources.end(); ++it)
        parts << QStringLiteral("%1 %2").arg(it.value().toInt()).arg(it.key());
    return parts.join(QStringLiteral(", "));
}

// Pieces missing from the record are left out, except the exit status, which shows -1, and the
// meaning, which shows empty in the brackets.
QString lastRunText(const QJsonObject& record) {
    QString text = record.value(QLatin1String("started")).toString();
    const QString ended = record.value(QLatin1String("ended")).toString();
    if (!ended.isEmpty())
        text += QStringLiteral(" to ") + ended;
    text += QStringLiteral(", exit status %1 (%2)")
                .arg(record.value(QLatin1String("exit_status")).toInt(-1))
                .arg(record.value(QLatin1String("meaning")).toString());
    const QString audit = record.value(QLatin1String("audit_id")).toString();
    if (!audit.isEmpty())
        text += QStringLiteral(", audit ") + audit;
    const QString sources = sourcesText(record.value(QLatin1String("sources")).toObject());
    if (!sources.isEmpty())
        text += QStringLiteral(", sources: ") + sources;
    return text;
}

QString spoolText(const ScheduleStatus& status) {
    // An empty count means the spool could not be looked into, while 0 means it was and held
    // nothing.
    if (!status.spoolCount)
        return QStringLiteral("only an administrator can check");
    if (*status.spoolCount == 0)
        return QStringLiteral("no undelivered audits");
    // A count without an oldest time prints a question mark in its place.
    return QStringLiteral("%1, the oldest since %2")
        .arg(*status.spoolCount == 1
                 ? QStringLiteral("1 undelivered audit")
                 : QStringLiteral("%1 undelivered audits").arg(*status.spoolCount),
             status.spoolOldest ? statusTimeText(*status.spoolOldest) : QStringLiteral("?"));
}

// Maps an empty optional to JSON null and a present one to its value.
template <typename T> QJsonValue orNull(const std::optional<T>& value) {
    return value ? QJsonValue(*value) : QJsonValue(QJsonValue::Null);
}

} // namespace

QString scheduleStatusText(const ScheduleStatus& status) {
    QStringList lines;
    if (status.installed) {
        QString schedule = scheduleName(status);
        if (status.schedule)
            schedule += QStringLiteral(", ") + status.schedule->text();
        lines << QStringLiteral("Schedule: ") + schedule;
        // An unknown running state prints as not running.
        lines << QStringLiteral("Scheduler: %1, %2")
                     .arg(status.scheduler, status.schedulerRunning.value_or(false)
                                                ? QStringLiteral("running")
                                                : QStringLiteral("not running"));
        lines << QStringLiteral("Next run: ") +
                     (status.nextRun ? statusTimeText(*status.nextRun) : QStringLiteral("none"));
    } else {
        lines << QStringLiteral("Schedule: not installed");
    }
    lines << QStringLiteral("Last run: ") +
                 (status.lastRun ? lastRunText(*status.lastRun) : QStringLiteral("none recorded"));
    lines << QStringLiteral("Spool: ") + spoolText(status);

    QStringList problems;
    QStringList notes;
    for (const StatusProblem& p : status.problems)
        (p.code == adminNote ? notes : problems) << p.text;
    // "All is well." is printed whenever only notes remain, so a status with administrator checks
    // still open reads as well, followed by its notes.
    if (problems.isEmpty()) {
        lines << QStringLiteral("All is well.");
    } else {
        lines << QStringLiteral("Problems:");
        for (const QString& text : problems)
            lines << QStringLiteral("- ") + text;
    }
    for (const QString& text : notes)
        lines << QStringLiteral("Note: ") + text;
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString statusTimeText(const QDateTime& time) {
    // Converting to UTC first makes the ISO text end in Z, whatever zone the time was in.
    return time.toUTC().toString(Qt::ISODate);
}

QJsonObject scheduleStatusJson(const ScheduleStatus& status) {
    QJsonObject schedule;
    if (status.schedule) {
        QJsonArray hours;
        for (const int hour : status.schedule->hours)
            hours << hour;
        schedule = {{QStringLiteral("text"), status.schedule->text()},
                    {QStringLiteral("minute"), status.schedule->minute},
                    {QStringLiteral("hours"), hours},
                    {QStringLiteral("interval_hours"), status.schedule->intervalHours}};
    }
    QJsonArray problems;
    for (const StatusProblem& p : status.problems)
        problems << QJsonObject{{QStringLiteral("code"), p.code}, {QStringLiteral("text"), p.text}};
    // Empty strings, such as the scheduler and the file when nothing is installed, become null
    // instead of an empty string.
    const auto stringOrNull = [](const QString& text) {
        return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
    };
    return {
        {QStringLiteral("status_version"), 1},
        {QStringLiteral("installed"), status.installed},
        {QStringLiteral("scheduler"), stringOrNull(status.scheduler)},
        {QStringLiteral("scheduler_running"), orNull(status.schedulerRunning)},
        {QStringLiteral("schedule_file"), stringOrNull(status.scheduleFile)},
        {QStringLiteral("schedule"),
         status.schedule ? QJsonValue(schedule) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("next_run"), status.nextRun ? QJsonValue(statusTimeText(*status.nextRun))
                                                    : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("last_run"),
         status.lastRun ? QJsonValue(*status.lastRun) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("spool"), orNull(status.spoolCount)},
        {QStringLiteral("spool_oldest"), status.spoolOldest
                                             ? QJsonValue(statusTimeText(*status.spoolOldest))
                                             : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("problems"), problems},
        {QStringLiteral("exit_status"), scheduleStatusExitCode(status)},
    };
}
