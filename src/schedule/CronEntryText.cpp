#include "platform/ShellQuote.h"
#include "schedule/ScheduleFileTexts.h"
#include "schedule/ScheduleWords.h"

#include <QStringList>

QString cronEntryText(const ScheduleTime& time, const QString& launcher, const QString& log) {
    QStringList hours;
    for (const int hour : startHours(time))
        hours.append(QString::number(hour));
    const QString command = QStringLiteral("/bin/bash ") + shellQuote(launcher) +
                            QStringLiteral(" >>") + shellQuote(log) + QStringLiteral(" 2>&1");
    return QStringLiteral("# The schedule of the ORBEL ZEVRA Collector "
                          "(orbel-zevra-collector-full-schedule-apply):\n"
                          "# ") +
           scheduleDescription(time) +
           QStringLiteral(".\n"
                          "SHELL=/bin/sh\n"
                          "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n") +
           QString::number(time.minute) + QLatin1Char(' ') + hours.join(QLatin1Char(',')) +
           QStringLiteral(" * * * root ") + cronCommand(command) + QLatin1Char('\n');
}
