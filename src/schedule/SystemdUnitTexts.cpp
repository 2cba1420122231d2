#include "schedule/ScheduleFileTexts.h"
#include "schedule/ScheduleWords.h"

#include <QStringList>

QString systemdTimerText(const ScheduleTime& time, const QString& unit) {
    QStringList hours;
    for (const int hour : startHours(time))
        hours.append(QStringLiteral("%1").arg(hour, 2, 10, QLatin1Char('0')));
    return QStringLiteral("# The schedule of the ORBEL ZEVRA Collector "
                          "(orbel-zevra-collector-full-schedule-apply).\n"
                          "[Unit]\n"
                          "Description=ORBEL ZEVRA Collector schedule, ") +
           scheduleDescription(time) +
           QStringLiteral("\n"
                          "\n"
                          "[Timer]\n"
                          "OnCalendar=*-*-* ") +
           hours.join(QLatin1Char(',')) +
           QStringLiteral(":%1:00\n").arg(time.minute, 2, 10, QLatin1Char('0')) +
           QStringLiteral("Persistent=true\n"
                          "Unit=") +
           unit +
           QStringLiteral(".service\n"
                          "\n"
                          "[Install]\n"
                          "WantedBy=timers.target\n");
}

QString systemdServiceText(const QString& launcher) {
    return QStringLiteral("# The scheduled run of the ORBEL ZEVRA Collector "
                          "(orbel-zevra-collector-full-schedule-apply).\n"
                          "[Unit]\n"
                          "Description=ORBEL ZEVRA Collector scheduled audit\n"
                          "Wants=network-online.target\n"
                          "After=network-online.target\n"
                          "\n"
                          "[Service]\n"
                          "Type=oneshot\n"
                          "ExecStart=/bin/bash ") +
           systemdWord(launcher) +
           QStringLiteral("\n"
                          "# One stuck run never holds back the next: the launcher stops the "
                          "collector\n"
                          "# itself after 30 minutes; systemd stops the whole run at the same "
                          "limit.\n"
                          "TimeoutStartSec=30min\n");
}
