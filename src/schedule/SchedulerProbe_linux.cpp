#include "exec/BoundedCommand.h"
#include "schedule/ScheduleStatus.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

// The schedulers of Linux, judged as the schedule helper judges them: systemd
// when it is the init (/run/systemd/system), a cron daemon when a process
// named cron or crond runs or, under systemd, a cron unit is enabled.
namespace {

const QString systemctl = QStringLiteral("/usr/bin/systemctl");
constexpr std::chrono::milliseconds askLimit{400};

bool systemdIsInit() {
    return QFileInfo(QStringLiteral("/run/systemd/system")).isDir();
}

bool cronProcessRuns() {
    const QStringList pids =
        QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& pid : pids) {
        if (pid.isEmpty() || !pid.at(0).isDigit())
            continue;
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        if (!comm.open(QIODevice::ReadOnly))
            continue;
        const QByteArray name = comm.readAll().trimmed();
        if (name == "cron" || name == "crond")
            return true;
    }
    return false;
}

bool cronUnitEnabled() {
    const std::optional<BoundedCommandResult> answer =
        runBoundedCommand(systemctl,
                          {QStringLiteral("is-enabled"), QStringLiteral("cron.service"),
                           QStringLiteral("crond.service"), QStringLiteral("cronie.service")},
                          askLimit);
    if (!answer)
        return false;
    for (const QByteArray& line : answer->output.split('\n'))
        if (line.trimmed() == "enabled")
            return true;
    return false;
}

// What systemctl says of the timer, in UTC (systemdTimerOfShow).
SchedulerProbe::SystemdTimer askTimer() {
    SchedulerProbe::SystemdTimer facts;
    if (!systemdIsInit())
        return facts;
    const std::optional<BoundedCommandResult> answer = runBoundedCommand(
        systemctl,
        {QStringLiteral("show"), QStringLiteral("orbel-zevra-collector-full.timer"),
         QStringLiteral("--property=ActiveState"),
         QStringLiteral("--property=NextElapseUSecRealtime")},
        askLimit, {QStringLiteral("TZ=UTC"), QStringLiteral("LC_ALL=C")});
    if (!answer || answer->status != 0)
        return facts;
    return systemdTimerOfShow(answer->output);
}

} // namespace

SchedulerProbe SchedulerProbe::forThisSystem() {
    SchedulerProbe probe;
    probe.runs = [](const QString& scheduler) {
        if (scheduler == QLatin1String("systemd"))
            return systemdIsInit();
        if (scheduler == QLatin1String("cron"))
            return cronProcessRuns() || (systemdIsInit() && cronUnitEnabled());
        return false;
    };
    probe.systemdTimer = askTimer;
    probe.administrator = [] { return ::geteuid() == 0; };
    probe.now = [] { return QDateTime::currentDateTimeUtc(); };
    return probe;
}
