#pragma once

#include <QString>
#include <QStringList>

// "schedule-text FORMAT --option VALUE ...": the text of one file of the
// schedule (schedule/ScheduleFileTexts.h), for the schedule helper to put in
// place. ARGUMENTS are the words after "schedule-text".
struct ScheduleTextResult {
    int exitCode = 0; // 0; 2, a command line refused; 1, a launcher template not filled
    QString text;     // the file's text (exit 0), else why there is none
};
ScheduleTextResult scheduleTextCommand(const QStringList& arguments,
                                       const QString& launcherTemplate);
