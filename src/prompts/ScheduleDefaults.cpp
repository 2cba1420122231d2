#include "prompts/ScheduleDefaults.h"

QStringList scheduleFieldsWithDefaults(const QStringList& typed) {
    const auto at = [&typed](int i) { return i < typed.size() ? typed.at(i) : QString(); };
    const QString hour = at(0).isEmpty() ? QStringLiteral("8") : at(0);
    const QString minute = at(1).isEmpty() ? QStringLiteral("15") : at(1);
    QString interval = at(2).isEmpty() ? QStringLiteral("24") : at(2).toLower();
    static const QStringList allowed = {
        QStringLiteral("1"),  QStringLiteral("2"),  QStringLiteral("3"),     QStringLiteral("4"),
        QStringLiteral("12"), QStringLiteral("24"), QStringLiteral("daily"),
    };
    if (!allowed.contains(interval))
        interval = QStringLiteral("24");
    return {hour, minute, interval};
}
