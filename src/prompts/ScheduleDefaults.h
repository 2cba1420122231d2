#pragma once

#include <QStringList>

// The schedule prompt's three typed (trimmed) texts with their defaults
// applied: {hour, minute, interval}. An empty hour is "8", an empty minute
// "15"; the interval is lower-cased, and an empty one or one that is not 1, 2,
// 3, 4, 12, 24 or daily becomes "24". Hour and minute are not checked.
QStringList scheduleFieldsWithDefaults(const QStringList& typed);
