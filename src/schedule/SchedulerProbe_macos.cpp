#include "exec/BoundedCommand.h"
#include "schedule/ScheduleStatus.h"

#include <unistd.h>

// On macOS launchd always runs; a cron daemon is a process named cron, as the
// schedule helper sees it. launchd gives no next start: it is computed from
// the job's StartCalendarInterval.
SchedulerProbe SchedulerProbe::forThisSystem() {
    SchedulerProbe probe;
    probe.runs = [](const QString& scheduler) {
        if (scheduler == QLatin1String("launchd"))
            return true;
        if (scheduler != QLatin1String("cron"))
            return false;
        const std::optional<BoundedCommandResult> processes =
            runBoundedCommand(QStringLiteral("/bin/ps"),
                              {QStringLiteral("-A"), QStringLiteral("-o"), QStringLiteral("comm=")},
                              std::chrono::milliseconds(400), {}, 1024 * 1024);
        if (!processes)
            return false;
        for (const QByteArray& line : processes->output.split('\n')) {
            const QByteArray name = line.trimmed();
            if (name == "cron" || name.endsWith("/cron") || name == "crond")
                return true;
        }
        return false;
    };
    probe.systemdTimer = [] { return SchedulerProbe::SystemdTimer(); };
    probe.administrator = [] { return ::geteuid() == 0; };
    probe.now = [] { return QDateTime::currentDateTimeUtc(); };
    return probe;
}
