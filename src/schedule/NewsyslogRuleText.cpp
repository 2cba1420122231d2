#include "schedule/ScheduleFileTexts.h"
#include "schedule/ScheduleWords.h"

// Flags: G, the path is a pattern; N, no process is signalled (launchd opens
// the log afresh at each run); Z, the older logs are compressed.
QString newsyslogRuleText(const QString& log) {
    return QStringLiteral("# The log of the scheduled ORBEL ZEVRA Collector "
                          "(orbel-zevra-collector-full-schedule-apply).\n"
                          "# logfilename [owner:group] mode count size(KiB) when(hours) flags\n") +
           newsyslogPattern(log) + QStringLiteral(" root:wheel 644 4 512 168 GNZ\n");
}
