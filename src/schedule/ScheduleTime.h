#pragma once

#include <QList>
#include <QString>

// When the scheduled collector starts: at HOUR:MINUTE local time and every
// INTERVAL hours from then (INTERVAL divides 24, so every day alike).
struct ScheduleTime {
    int hour = 0;           // 0 to 23
    int minute = 0;         // 0 to 59
    int intervalHours = 24; // 1, 2, 3, 4, 6, 8, 12 or 24
};

// Whether INTERVAL hours is a repeat the schedule files can say: it divides 24.
bool isScheduleInterval(int intervalHours);

// The hours of the day at which the collector starts, earliest first.
QList<int> startHours(const ScheduleTime& time);

// "daily at 08:05", "every hour at minute 05", "every 3 hours from 08:05".
QString scheduleDescription(const ScheduleTime& time);
