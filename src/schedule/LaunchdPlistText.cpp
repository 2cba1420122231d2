#include "schedule/ScheduleFileTexts.h"
#include "schedule/ScheduleWords.h"

QString launchdPlistText(const ScheduleTime& time, const LaunchdJob& job) {
    QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                  "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                                  "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                                  "<plist version=\"1.0\">\n"
                                  "<dict>\n"
                                  "  <key>Label</key>\n"
                                  "  <string>") +
                   job.label +
                   QStringLiteral("</string>\n"
                                  "  <key>ProgramArguments</key>\n"
                                  "  <array>\n"
                                  "    <string>") +
                   xmlText(job.program) + QStringLiteral("</string>\n    <string>") +
                   xmlText(job.launcher) +
                   QStringLiteral("</string>\n"
                                  "  </array>\n"
                                  "  <key>AssociatedBundleIdentifiers</key>\n"
                                  "  <array>\n"
                                  "    <string>") +
                   xmlText(job.bundleId) +
                   QStringLiteral("</string>\n"
                                  "  </array>\n"
                                  "  <key>StartCalendarInterval</key>\n"
                                  "  <array>\n");
    for (const int hour : startHours(time))
        text += QStringLiteral("    <dict><key>Hour</key><integer>%1</integer><key>Minute</key>"
                               "<integer>%2</integer></dict>\n")
                    .arg(hour)
                    .arg(time.minute);
    return text +
           QStringLiteral("  </array>\n"
                          "  <key>StandardOutPath</key>\n"
                          "  <string>") +
           xmlText(job.log) +
           QStringLiteral("</string>\n"
                          "  <key>StandardErrorPath</key>\n"
                          "  <string>") +
           xmlText(job.log) +
           QStringLiteral("</string>\n"
                          "</dict>\n"
                          "</plist>\n");
}
