#pragma once

#include "platform/Paths.h"
#include "platform/Tools.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

// What only a running system can say about the schedulers, asked by the
// status through these functions so that a test can answer from a table.
// forThisSystem asks the real system, each question bounded well under a
// second (SchedulerProbe_linux.cpp, SchedulerProbe_macos.cpp).
struct SchedulerProbe {
    // Whether the scheduler runs here, as the schedule helper decides it:
    // "systemd" as the init, "cron" a running (or, under systemd, enabled)
    // cron daemon, "launchd" on macOS.
    std::function<bool(const QString& scheduler)> runs;
    // systemd's own figures for the timer, asked once per status: whether it
    // is active, and when it elapses next; none where systemd cannot say.
    struct SystemdTimer {
        std::optional<bool> active;
        std::optional<QDateTime> next;
    };
    std::function<SystemdTimer()> systemdTimer;
    // Whether this process may read what only an administrator may (root).
    std::function<bool()> administrator;
    std::function<QDateTime()> now;

    static SchedulerProbe forThisSystem();
};

// One thing wrong with the scheduled setup: a stable code and its text.
struct StatusProblem {
    QString code;
    QString text;
};

// The schedule as installed: its start minute and hours (local time).
struct InstalledSchedule {
    int minute = 0;
    QList<int> hours; // ascending
    int intervalHours = 24;
    QString text() const; // "daily at 09:30", "every 4 hours from 01:30", ...
};

// Everything the status says, gathered once.
struct ScheduleStatus {
    bool installed = false;
    QString scheduler;    // "systemd", "cron", "launchd"; empty when none is installed
    QString scheduleFile; // the installed schedule's file
    std::optional<bool> schedulerRunning;
    std::optional<InstalledSchedule> schedule;
    std::optional<QDateTime> nextRun;
    std::optional<QJsonObject> lastRun; // the run record as written
    std::optional<int> spoolCount;      // none: only an administrator can look
    std::optional<QDateTime> spoolOldest;
    QList<StatusProblem> problems;
};

// Gathers the status of the scheduled setup of the machine that paths
// describe. Reads files and asks probe; with administrator rights also asks
// the keychain tool (tools.security) whether the two System keychain items
// exist (their secrets are read into memory and dropped, never shown).
ScheduleStatus gatherScheduleStatus(const Paths& paths, const Tools& tools,
                                    const SchedulerProbe& probe);

// The exit status for monitoring tools (docs/schedule-status.md): 0 all well,
// 3 not installed, 4 the installation drifted, 5 the scheduler does not run
// it, 6 the last run failed or none succeeded for too long, 7 audits wait in
// the spool; the lowest of those that apply.
int scheduleStatusExitCode(const ScheduleStatus& status);

// A time as the status writes it: ISO 8601 in UTC, to the second
// ("2026-12-17T09:30:00Z").
QString statusTimeText(const QDateTime& time);

// The status as text for people (the same in the terminal and the app) and
// as the documented JSON object (docs/schedule-status.schema.json).
QString scheduleStatusText(const ScheduleStatus& status);
QJsonObject scheduleStatusJson(const ScheduleStatus& status);

// The parts, for their own tests: the schedule in a schedule file's text, and
// the next start after `after` (local time) of a schedule.
std::optional<InstalledSchedule> parseCronEntry(const QByteArray& text);
std::optional<InstalledSchedule> parseSystemdTimer(const QByteArray& text);
std::optional<InstalledSchedule> parseLaunchdJob(const QByteArray& text);
QDateTime nextStart(const InstalledSchedule& schedule, const QDateTime& after);
// The timer's facts in what `systemctl show UNIT --property=ActiveState
// --property=NextElapseUSecRealtime` prints with TZ=UTC: "ActiveState=active"
// and "NextElapseUSecRealtime=Thu 2026-12-17 09:30:00 UTC" lines.
SchedulerProbe::SystemdTimer systemdTimerOfShow(const QByteArray& output);
