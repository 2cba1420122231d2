#include "schedule/ScheduleTime.h"

bool isScheduleInterval(int intervalHours) {
    return intervalHours >= 1 && intervalHours <= 24 && 24 % intervalHours == 0;
}

QList<int> startHours(const ScheduleTime& time) {
    QList<int> hours;
    for (int hour = time.hour % time.intervalHours; hour < 24; hour += time.intervalHours)
        hours.append(hour);
    return hours;
}

QString scheduleDescription(const ScheduleTime& time) {
    const QString minute = QStringLiteral("%1").arg(time.minute, 2, 10, QLatin1Char('0'));
    const QString at = QStringLiteral("%1:").arg(time.hour, 2, 10, QLatin1Char('0')) + minute;
    switch (time.intervalHours) {
    case 24:
        return QStringLiteral("daily at ") + at;
    case 1:
        return QStringLiteral("every hour at minute ") + minute;
    default:
        return QStringLiteral("every %1 hours from ").arg(time.intervalHours) + at;
    }
}
