#include "config/tool/ScheduleTextCommand.h"

#include "schedule/ScheduleFileTexts.h"

#include <QHash>
#include <QList>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace {

using Values = QHash<QString, QString>;

struct Format {
    const char* name;
    QList<const char*> options; // each required, each once
};

const QList<const char*> timeOptions = {"hour", "minute", "interval-hours"};

const QList<Format>& formats() {
    static const QList<Format> list = {
        {"systemd-timer", timeOptions + QList<const char*>{"unit"}},
        {"systemd-service", {"launcher"}},
        {"cron", timeOptions + QList<const char*>{"launcher", "log"}},
        {"launchd-plist",
         timeOptions + QList<const char*>{"label", "program", "launcher", "bundle-id", "log"}},
        {"newsyslog", {"log"}},
        {"launcher",
         {"security", "keychain", "config", "collector", "run-record", "bounded-log",
          "bimcloud-account", "collector-account", "bimcloud-service", "ingest-service",
          "run-limit", "kill-grace"}},
    };
    return list;
}

const QString formatNames =
    QStringLiteral("systemd-timer, systemd-service, cron, launchd-plist, newsyslog or launcher");

ScheduleTextResult refused(const QString& why) {
    return {2, why};
}

QString usageOf(const Format& format) {
    QString text =
        QStringLiteral("usage: orbel-zevra-config schedule-text ") + QLatin1String(format.name);
    for (const char* option : format.options)
        text += QStringLiteral(" --%1 VALUE").arg(QLatin1String(option));
    return text;
}

// The "--name value" pairs of ARGUMENTS (from INDEX 1 on), each an option of
// FORMAT, given once; every option of FORMAT given. "" when they are.
QString pairsProblem(const Format& format, const QStringList& arguments, Values* values) {
    static const QRegularExpression optionName(QStringLiteral("^--[a-z0-9-]{1,40}$"));
    for (qsizetype i = 1; i < arguments.size(); i += 2) {
        const QString& word = arguments.at(i);
        const QString name = word.mid(2);
        const bool known = word.startsWith(QLatin1String("--")) &&
                           std::any_of(format.options.cbegin(), format.options.cend(),
                                       [&name](const char* o) { return name == QLatin1String(o); });
        if (!known)
            return (optionName.match(word).hasMatch()
                        ? QStringLiteral("unknown option %1 for %2; ")
                              .arg(word, QLatin1String(format.name))
                        : QStringLiteral("argument %1 is not an option name; ").arg(i + 2)) +
                   usageOf(format);
        if (values->contains(name))
            return QStringLiteral("option %1 given more than once").arg(word);
        if (i + 1 >= arguments.size())
            return QStringLiteral("option %1 needs a value").arg(word);
        values->insert(name, arguments.at(i + 1));
    }
    for (const char* option : format.options)
        if (!values->contains(QLatin1String(option)))
            return QStringLiteral("missing option --%1; ").arg(QLatin1String(option)) +
                   usageOf(format);
    return QString();
}

// The whole number of option NAME, from LOWEST to HIGHEST, written in decimal
// digits (at most 6); the problem in PROBLEM otherwise.
std::optional<int> numberOf(const Values& values, const char* name, int lowest, int highest,
                            QString* problem) {
    const QString text = values.value(QLatin1String(name));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,6}$"));
    if (digits.match(text).hasMatch()) {
        const int number = text.toInt();
        if (number >= lowest && number <= highest)
            return number;
    }
    *problem = QStringLiteral("--%1 must be a whole number from %2 to %3 (got '%4')")
                   .arg(QLatin1String(name))
                   .arg(lowest)
                   .arg(highest)
                   .arg(text);
    return std::nullopt;
}

std::optional<ScheduleTime> timeOf(const Values& values, QString* problem) {
    ScheduleTime time;
    const std::optional<int> hour = numberOf(values, "hour", 0, 23, problem);
    if (!hour)
        return std::nullopt;
    const std::optional<int> minute = numberOf(values, "minute", 0, 59, problem);
    if (!minute)
        return std::nullopt;
    const QString interval = values.value(QStringLiteral("interval-hours"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,2}$"));
    if (!digits.match(interval).hasMatch() || !isScheduleInterval(interval.toInt())) {
        *problem = QStringLiteral("--interval-hours must be 1, 2, 3, 4, 6, 8, 12 or 24 (got '%1')")
                       .arg(interval);
        return std::nullopt;
    }
    time.hour = *hour;
    time.minute = *minute;
    time.intervalHours = interval.toInt();
    return time;
}

} // namespace

ScheduleTextResult scheduleTextCommand(const QStringList& arguments,
                                       const QString& launcherTemplate) {
    if (arguments.isEmpty())
        return refused(QStringLiteral("schedule-text needs a format: ") + formatNames);
    const QString& name = arguments.first();
    const auto format =
        std::find_if(formats().cbegin(), formats().cend(),
                     [&name](const Format& f) { return name == QLatin1String(f.name); });
    if (format == formats().cend())
        return refused(QStringLiteral("unknown schedule text format \"%1\" (it is %2)")
                           .arg(name, formatNames));
    Values values;
    if (const QString problem = pairsProblem(*format, arguments, &values); !problem.isEmpty())
        return refused(problem);
    const auto value = [&values](const char* option) {
        return values.value(QLatin1String(option));
    };

    QString problem;
    const bool timed = format->options.contains("hour");
    const std::optional<ScheduleTime> time =
        timed ? timeOf(values, &problem) : std::optional<ScheduleTime>(ScheduleTime{});
    if (!time)
        return refused(problem);

    if (name == QLatin1String("systemd-timer"))
        return {0, systemdTimerText(*time, value("unit"))};
    if (name == QLatin1String("systemd-service"))
        return {0, systemdServiceText(value("launcher"))};
    if (name == QLatin1String("cron"))
        return {0, cronEntryText(*time, value("launcher"), value("log"))};
    if (name == QLatin1String("launchd-plist"))
        return {0, launchdPlistText(*time,
                                    LaunchdJob{value("label"), value("program"), value("launcher"),
                                               value("bundle-id"), value("log")})};
    if (name == QLatin1String("newsyslog"))
        return {0, newsyslogRuleText(value("log"))};

    LauncherValues launcher;
    launcher.security = value("security");
    launcher.keychain = value("keychain");
    launcher.config = value("config");
    launcher.collector = value("collector");
    launcher.runRecord = value("run-record");
    launcher.boundedLog = value("bounded-log");
    launcher.bimcloudAccount = value("bimcloud-account");
    launcher.collectorAccount = value("collector-account");
    launcher.bimcloudService = value("bimcloud-service");
    launcher.ingestService = value("ingest-service");
    const std::optional<int> runLimit = numberOf(values, "run-limit", 1, 999999, &problem);
    if (!runLimit)
        return refused(problem);
    const std::optional<int> killGrace = numberOf(values, "kill-grace", 1, 999999, &problem);
    if (!killGrace)
        return refused(problem);
    launcher.runLimit = *runLimit;
    launcher.killGrace = *killGrace;
    std::optional<QString> text = launcherText(launcherTemplate, launcher, &problem);
    if (!text)
        return {1, problem};
    return {0, *text};
}
