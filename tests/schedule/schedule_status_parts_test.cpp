// The parts of the schedule's status that need no machine: the schedule read
// back from each scheduler's file, the next start, the exit status of a set of
// problems, and what systemd's own figures change.
#include "schedule/ScheduleStatus.h"
#include "support/QtPrinters.h"
#include "support/TempDirs.h"

#include <gtest/gtest.h>

// Each case pairs one scheduler's parser with that scheduler's file text. An expected text of none
// means the parser must refuse the file: the hours are uneven, the minute is out of range, there
// are only comments, OnCalendar is missing, or the two launchd minutes differ.
TEST(InstalledScheduleTest, ReadBackFromEachSchedulersFile) {
    using Parse = std::optional<InstalledSchedule> (*)(const QByteArray&);
    const struct {
        const char* name;
        Parse parse;
        QByteArray text;
        std::optional<QString> expected; // the schedule's text; none: no schedule
        // These are the start hours the schedule should hold. An empty list skips the check, as in
        // the hourly case and in every refused case.
        QList<int> hours;
    } cases[] = {
        {"cron daily",
         parseCronEntry,
         "# The schedule ...:\n# daily at 09:30.\nSHELL=/bin/sh\nPATH=/usr/bin:/bin\n"
         "30 9 * * * root /bin/bash '/var/lib/orbel-zevra/run-scheduled-collector' >>x 2>&1\n",
         "daily at 09:30",
         {9}},
        {"cron every 4 hours",
         parseCronEntry,
         "30 1,5,9,13,17,21 * * * root /bin/bash x\n",
         "every 4 hours from 01:30",
         {1, 5, 9, 13, 17, 21}},
        {"cron hourly",
         parseCronEntry,
         "5 0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23 * * * root x\n",
         "every hour at minute 05",
         {}},
        {"cron hours unevenly spaced", parseCronEntry, "0 1,2,5 * * * root x\n", std::nullopt, {}},
        {"cron minute out of range", parseCronEntry, "75 9 * * * root x\n", std::nullopt, {}},
        {"cron comments only", parseCronEntry, "# 30 9 * * * root x\n", std::nullopt, {}},
        {"systemd every 12 hours",
         parseSystemdTimer,
         "[Timer]\nOnCalendar=*-*-* 08,20:15:00\nPersistent=true\n",
         "every 12 hours from 08:15",
         {8, 20}},
        {"systemd without OnCalendar",
         parseSystemdTimer,
         "[Timer]\nPersistent=true\n",
         std::nullopt,
         {}},
        {"launchd twice a day",
         parseLaunchdJob,
         "<key>StartCalendarInterval</key>\n  <array>\n"
         "    "
         "<dict><key>Hour</key><integer>7</integer><key>Minute</key><integer>0</integer></dict>\n"
         "    "
         "<dict><key>Hour</key><integer>19</integer><key>Minute</key><integer>0</integer></dict>\n"
         "  </array>\n",
         "every 12 hours from 07:00",
         {7, 19}},
        {"launchd minutes differ",
         parseLaunchdJob,
         "<dict><key>Hour</key><integer>7</integer><key>Minute</key><integer>0</integer></dict>"
         "<dict><key>Hour</key><integer>19</integer><key>Minute</key><integer>5</integer></dict>",
         std::nullopt,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<InstalledSchedule> schedule = c.parse(c.text);
        // A mismatch in presence ends the test here, because the lines below dereference both
        // schedule and c.expected.
        ASSERT_EQ(schedule.has_value(), c.expected.has_value());
        if (!schedule)
            continue;
        EXPECT_EQ(schedule->text(), *c.expected);
        // The hourly case leaves hours empty, so its 24 start hours are not compared and only its
        // text is checked.
        if (!c.hours.isEmpty()) {
            EXPECT_EQ(schedule->hours, c.hours);
        }
    }
}

TEST(InstalledScheduleTest, NextStartIsTheFirstStartAfterNowInLocalTime) {
    // These two mirror the "cron daily" (09:30, hour 9) and "cron every 4 hours" (01:30 onward)
    // schedules above.
    const InstalledSchedule daily{30, {9}, 24};
    const InstalledSchedule fourHourly{30, {1, 5, 9, 13, 17, 21}, 4};
    // A fixed day keeps the expected dates independent of when the test runs; days is how many
    // days after it the next start falls.
    const QDate day(2026, 12, 17);
    const struct {
        const InstalledSchedule* schedule;
        QTime now;
        // For example, fourHourly at 22:00 has passed its last start, 21:30, so the next start is
        // 01:30 on the following day and days is 1.
        int days;
        QTime expected;
    } cases[] = {
        {&daily, QTime(9, 29), 0, QTime(9, 30)},
        {&daily, QTime(9, 30), 1, QTime(9, 30)}, // a start at the same minute has begun
        {&daily, QTime(23, 59), 1, QTime(9, 30)},
        {&fourHourly, QTime(10, 0), 0, QTime(13, 30)},
        {&fourHourly, QTime(22, 0), 1, QTime(1, 30)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now.toString().toStdString());
        // The value for now is built in local time from the day and c.now. The result must come
        // back in UTC and, once turned back into local time, match the expected day and time.
        const QDateTime next = nextStart(*c.schedule, QDateTime(day, c.now));
        EXPECT_EQ(next.timeSpec(), Qt::UTC);
        EXPECT_EQ(next.toLocalTime(), QDateTime(day.addDays(c.days), c.expected));
    }
}

// Each code becomes one problem with a placeholder detail. The exit status is the lowest number
// among the codes, and needs_administrator adds none: alone it gives 0, and with 7 and 6 the
// result is 6.
TEST(ScheduleStatusExitTest, TheLowestKindOfTroubleWinsAndTheAdministratorNoteIsNone) {
    const struct {
        QStringList codes;
        int exit;
    } cases[] = {
        {{}, 0},
        {{"needs_administrator"}, 0},
        {{"not_installed"}, 3},
        {{"spool_waiting"}, 7},
        {{"spool_waiting", "last_run_failed", "needs_administrator"}, 6},
        {{"stale_last_success", "scheduler_not_running"}, 5},
        {{"spool_waiting", "scheduler_not_running", "collector_missing"}, 4},
        {{"keychain_item_missing"}, 4},
    };
    for (const auto& c : cases) {
        ScheduleStatus status;
        for (const QString& code : c.codes)
            status.problems << StatusProblem{code, QStringLiteral("-")};
        EXPECT_EQ(scheduleStatusExitCode(status), c.exit) << c.codes.join(' ').toStdString();
    }
}

// Where systemd runs the timer, its own next elapse is the next run; a timer
// it does not run is a problem of its own and has no next run.
TEST(ScheduleStatusSystemdTest, SystemdsOwnFiguresComeFirst) {
    TempMachine machine;
    const Paths paths = machine.paths();
    // Both the timer and the service file must be written, each giving a non-empty result, before
    // the status reads the systemd schedule.
    ASSERT_FALSE(
        machine.write(paths.systemdTimer, "[Timer]\nOnCalendar=*-*-* 09:30:00\n").isEmpty());
    ASSERT_FALSE(machine.write(paths.systemdService, "[Service]\n").isEmpty());
    // Seven seconds past 09:31 is a time the file's OnCalendar of 09:30:00 cannot produce, so a
    // nextRun equal to it shows the value came from systemd.
    const QDateTime systemdsFigure(QDate(2027, 1, 2), QTime(9, 31, 7), Qt::UTC);
    const struct {
        const char* name;
        SchedulerProbe::SystemdTimer timer;
        std::optional<QDateTime> next;
        bool inactive;
    } cases[] = {
        {"active, with its figure", {true, systemdsFigure}, systemdsFigure, false},
        {"not active", {false, std::nullopt}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SchedulerProbe probe;
        // Only systemd reports as running, so the status must pick it as the scheduler.
        probe.runs = [](const QString& scheduler) { return scheduler == "systemd"; };
        // The lambda holds c by reference, which works because the probe is used only within this
        // iteration.
        probe.systemdTimer = [&c] { return c.timer; };
        probe.administrator = [] { return false; };
        probe.now = [] { return QDateTime(QDate(2027, 1, 1), QTime(12, 0), Qt::UTC); };
        const ScheduleStatus status = gatherScheduleStatus(paths, Tools(), probe);
        EXPECT_EQ(status.scheduler, "systemd");
        EXPECT_EQ(status.nextRun, c.next);
        // A single schedule_inactive problem is enough; the other problems of the status are
        // ignored.
        bool inactive = false;
        for (const StatusProblem& p : status.problems)
            inactive = inactive || p.code == "schedule_inactive";
        EXPECT_EQ(inactive, c.inactive);
    }
}

// Only a next elapse given in UTC becomes a time. An empty value, or one in another zone such as
// CET, leaves next unset while ActiveState is still read. Empty output leaves both values unset.
TEST(ScheduleStatusSystemdTest, TimerFactsFromSystemctlShow) {
    const struct {
        const char* name;
        QByteArray output;
        std::optional<bool> active;
        std::optional<QDateTime> next;
    } cases[] = {
        {"active", "ActiveState=active\nNextElapseUSecRealtime=Thu 2026-12-17 09:30:00 UTC\n", true,
         QDateTime(QDate(2026, 12, 17), QTime(9, 30), Qt::UTC)},
        {"unknown unit", "ActiveState=inactive\nNextElapseUSecRealtime=\n", false, std::nullopt},
        {"another zone", "ActiveState=active\nNextElapseUSecRealtime=Thu 2026-12-17 10:30:00 CET\n",
         true, std::nullopt},
        {"nothing", "", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SchedulerProbe::SystemdTimer timer = systemdTimerOfShow(c.output);
        EXPECT_EQ(timer.active, c.active);
        EXPECT_EQ(timer.next, c.next);
    }
}
