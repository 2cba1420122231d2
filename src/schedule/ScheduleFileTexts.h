#pragma once

#include "schedule/ScheduleTime.h"

#include <QString>
#include <optional>

// The texts of the files that install the scheduled collector, which the
// schedule helper writes (through orbel-zevra-config schedule-text). Values are
// paths, names and times, never a secret; each is quoted for its reader
// (schedule/ScheduleWords.h).

// systemd (Linux): the timer UNIT.timer, which starts UNIT.service, and that
// service, which runs the launcher with /bin/bash.
QString systemdTimerText(const ScheduleTime& time, const QString& unit);
QString systemdServiceText(const QString& launcher);

// cron (Linux without systemd): the /etc/cron.d entry, which runs the launcher
// as root with its output appended to LOG.
QString cronEntryText(const ScheduleTime& time, const QString& launcher, const QString& log);

// launchd (macOS): the job's property list, which runs PROGRAM with the
// launcher, its output going to LOG.
struct LaunchdJob {
    QString label, program, launcher, bundleId, log;
};
QString launchdPlistText(const ScheduleTime& time, const LaunchdJob& job);

// newsyslog's rule (macOS) for launchd's log: moved aside over 512 KiB or
// weekly, four kept, compressed.
QString newsyslogRuleText(const QString& log);

// The launcher the schedule runs, from its template (product/common/launcher.sh.in,
// which the tool carries): each @NAME@ placeholder filled from VALUES, in one
// pass, so a value is never read for placeholders.
struct LauncherValues {
    QString security;        // the keychain tool
    QString keychain;        // the System keychain
    QString config;          // the collector configuration file
    QString collector;       // the collector program
    QString runRecord;       // the scheduled run's record
    QString boundedLog;      // the log the launcher bounds itself; "" for none
    QString bimcloudAccount; // the keychain items' accounts and services
    QString collectorAccount;
    QString bimcloudService;
    QString ingestService;
    int runLimit = 1800; // seconds the collector may run before SIGTERM
    int killGrace = 60;  // seconds from that SIGTERM to SIGKILL
};
// std::nullopt, with ERROR saying why, when the template holds a placeholder
// not filled here.
std::optional<QString> launcherText(const QString& templateText, const LauncherValues& values,
                                    QString* error);
