// The schedule files' texts, from the core functions and from
// "orbel-zevra-config schedule-text", each read back by a real reader: bash for
// the launcher and the cron command, QXmlStreamReader for the launchd job,
// fnmatch for newsyslog's pattern, systemd's quoting rules for the units.
#include "schedule/ScheduleFileTexts.h"
#include "schedule/ScheduleWords.h"
#include "support/ToolRun.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <gtest/gtest.h>

#include <fnmatch.h>

namespace {

// A child run to its end: every reader here must finish on its own.
ToolRun runChild(const QString& program, const QStringList& arguments,
                 const QByteArray& input = QByteArray()) {
    // Every caller gets the finished check, so a reader that hangs shows up as a failure naming
    // its program.
    const ToolRun run = runTool(program, arguments, input);
    EXPECT_TRUE(run.finished) << program.toStdString();
    return run;
}

// Runs the built configuration tool, whose path comes from the ORBEL_CONFIG_TOOL macro, with
// schedule-text put first, so cases list only the format and its options.
ToolRun scheduleText(const QStringList& arguments) {
    return runChild(QStringLiteral(ORBEL_CONFIG_TOOL),
                    QStringList{QStringLiteral("schedule-text")} + arguments);
}

// Values that each reader quotes its own way.
const QStringList nastyValues = {
    "plain", "with space", "it's",    "say \"hi\"", "back\\slash", "100%",          "50%d",
    "$HOME", "${x}$(id)",  "a&b<c>d", "café",       "tab\there",   "'\"\\%$&<>é\t",
};

// Each case pairs a start time (hour, minute, interval in hours) with the start hours every format
// must list. These are the start hour plus and minus whole intervals, wrapped into 0..23 and
// sorted: {8, 5, 3} reaches back to 2 and up to 23, {13, 30, 12} gives 1 and 13, and an interval
// of 24 gives only the hour itself.
const struct TimeCase {
    ScheduleTime time;
    // Ascending order, which every format must follow.
    QList<int> hours;
    const char* description;
} timeCases[] = {
    {{8, 5, 3}, {2, 5, 8, 11, 14, 17, 20, 23}, "every 3 hours from 08:05"},
    {{0, 0, 24}, {0}, "daily at 00:00"},
    {{23, 59, 24}, {23}, "daily at 23:59"},
    {{23, 7, 1},
     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23},
     "every hour at minute 07"},
    {{13, 30, 12}, {1, 13}, "every 12 hours from 13:30"},
    {{7, 0, 6}, {1, 7, 13, 19}, "every 6 hours from 07:00"},
    {{5, 10, 8}, {5, 13, 21}, "every 8 hours from 05:10"},
    {{3, 45, 2}, {1, 3, 5, 7, 9, 11, 13, 15, 17, 19, 21, 23}, "every 2 hours from 03:45"},
    {{4, 1, 4}, {0, 4, 8, 12, 16, 20}, "every 4 hours from 04:01"},
};

// Zero-pads each number to the given width and joins them with commas: {2, 5} gives "02,05" at
// width 2 and "2,5" at width 1.
QString joined(const QList<int>& numbers, int width) {
    QStringList words;
    for (const int n : numbers)
        words.append(QStringLiteral("%1").arg(n, width, 10, QLatin1Char('0')));
    return words.join(QLatin1Char(','));
}

// Returns the first line that begins with start, or an empty string when none does, which then
// fails the caller's comparison.
QString lineStartingWith(const QString& text, const QString& start) {
    for (const QString& line : text.split(QLatin1Char('\n')))
        if (line.startsWith(start))
            return line;
    return QString();
}

// The words of a systemd command line, unquoted as systemd reads them:
// "..." words with \\ and \" escapes, then %% and $$ each one character.
QStringList systemdCommandWords(const QString& line) {
    QStringList words;
    QString word;
    bool quoted = false, inWord = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted && c == QLatin1Char('\\') && i + 1 < line.size()) {
            word += line.at(++i);
        } else if (c == QLatin1Char('"')) {
            // A quote toggles quoting and marks a word as started, so "" on its own still yields
            // an empty word.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && c == QLatin1Char(' ')) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    // A lone % starts a specifier and a lone $ a variable: marked, never the value.
    for (QString& w : words) {
        QString plain;
        for (qsizetype i = 0; i < w.size(); ++i) {
            const QChar c = w.at(i);
            // A doubled %% or $$ becomes one character. A lone one is kept but preceded by
            // <expanded>, so a path that systemd would expand never equals the expected launcher.
            if (c == QLatin1Char('%') || c == QLatin1Char('$')) {
                if (i + 1 < w.size() && w.at(i + 1) == c)
                    ++i;
                else
                    plain += QStringLiteral("<expanded>");
            }
            plain += c;
        }
        w = plain;
    }
    return words;
}

// For each time case, the start hours must agree across startHours, the timer's OnCalendar line,
// the cron hour field and the plist's Hour entries, and the wording must match the case's
// description.
TEST(ScheduleText, TimesGiveTheStartHoursInEveryFormat) {
    const LaunchdJob job{"com.example.job", "/p", "/l", "id", "/log"};
    for (const TimeCase& c : timeCases) {
        SCOPED_TRACE(c.description);
        EXPECT_EQ(startHours(c.time), c.hours);
        EXPECT_EQ(scheduleDescription(c.time), QString::fromLatin1(c.description));

        // systemd needs the minute with two digits; cron uses plain numbers, so its line is found
        // by the unpadded minute followed by a space.
        const QString minute2 = QStringLiteral("%1").arg(c.time.minute, 2, 10, QLatin1Char('0'));
        const QString timer = systemdTimerText(c.time, QStringLiteral("unit"));
        EXPECT_EQ(lineStartingWith(timer, QStringLiteral("OnCalendar=")),
                  "OnCalendar=*-*-* " + joined(c.hours, 2) + ":" + minute2 + ":00");
        EXPECT_EQ(lineStartingWith(timer, QStringLiteral("Description=")),
                  QStringLiteral("Description=ORBEL ZEVRA Collector schedule, ") +
                      QString::fromLatin1(c.description));

        // A cron line is minute, hour, day, month, weekday, user, command; fields 1 to 5 are
        // compared, with root in the user column.
        const QStringList cronFields =
            lineStartingWith(cronEntryText(c.time, "/l", "/log"),
                             QString::number(c.time.minute) + QLatin1Char(' '))
                .split(QLatin1Char(' '));
        ASSERT_GE(cronFields.size(), 6);
        EXPECT_EQ(cronFields.mid(1, 5), (QStringList{joined(c.hours, 1), "*", "*", "*", "root"}));

        // Files each integer under the most recent key: integers after an Hour key go into hours
        // and all others into minutes. Since the expected minutes are the case's minute once per
        // start hour, the plist must hold one entry per start hour.
        QXmlStreamReader plist(launchdPlistText(c.time, job));
        QList<int> hours, minutes;
        QString key;
        while (!plist.atEnd()) {
            if (plist.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (plist.name() == QLatin1String("key"))
                key = plist.readElementText();
            else if (plist.name() == QLatin1String("integer"))
                (key == QLatin1String("Hour") ? hours : minutes)
                    .append(plist.readElementText().toInt());
        }
        EXPECT_FALSE(plist.hasError()) << plist.errorString().toStdString();
        EXPECT_EQ(hours, c.hours);
        EXPECT_EQ(minutes, QList<int>(c.hours.size(), c.time.minute));
    }
}

// A whole number of minutes is written in minutes, singular for 1; anything else, including 90 and
// 3601, stays in seconds.
TEST(ScheduleText, DurationsInWords) {
    const struct {
        int seconds;
        const char* text;
    } cases[] = {{1800, "30 minutes"}, {60, "1 minute"}, {120, "2 minutes"},
                 {90, "90 s"},         {1, "1 s"},       {3601, "3601 s"}};
    for (const auto& c : cases)
        EXPECT_EQ(durationText(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
}

// The launchd job's strings come back from an XML reader as they went in.
TEST(ScheduleText, LaunchdJobValuesRoundTripThroughXml) {
    for (const QString& value : nastyValues) {
        SCOPED_TRACE(value.toStdString());
        // The value is embedded in every field, so XML escaping of quotes, &, < and > is exercised
        // in all of them.
        const LaunchdJob job{"com.example.job", "/A/" + value + "/prog", "/x/" + value + "/run",
                             "id." + value, "/L/" + value + "/scheduled.log"};
        QXmlStreamReader plist(launchdPlistText({8, 5, 3}, job));
        QStringList strings;
        while (!plist.atEnd())
            if (plist.readNext() == QXmlStreamReader::StartElement &&
                plist.name() == QLatin1String("string"))
                strings.append(plist.readElementText());
        EXPECT_FALSE(plist.hasError()) << plist.errorString().toStdString();
        // The plist's strings must appear in this order, with the log path twice.
        EXPECT_EQ(strings, (QStringList{job.label, job.program, job.launcher, job.bundleId, job.log,
                                        job.log}));
    }
}

// ExecStart must split into exactly bash and the launcher path, so spaces, quotes, backslashes, %
// and $ in the path must all be escaped the way systemd reads them.
TEST(ScheduleText, SystemdServiceRunsTheLauncherPathAsGiven) {
    for (const QString& value : nastyValues) {
        SCOPED_TRACE(value.toStdString());
        const QString launcher = "/x/" + value + "/run";
        const QString line =
            lineStartingWith(systemdServiceText(launcher), QStringLiteral("ExecStart="));
        // mid(10) drops the ten characters of "ExecStart=".
        EXPECT_EQ(systemdCommandWords(line.mid(10)), (QStringList{"/bin/bash", launcher}));
    }
}

// systemd itself finds the two units well formed, where systemd-analyze is
// installed.
TEST(ScheduleText, SystemdAcceptsTheUnits) {
    const QString analyze = QStandardPaths::findExecutable(QStringLiteral("systemd-analyze"));
    if (analyze.isEmpty())
        GTEST_SKIP() << "systemd-analyze is not installed";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The launcher's name mixes a quote, double quotes, %, $, a backslash and a non-ASCII letter,
    // and the file is created under that name before verifying.
    const QString launcher = folder.filePath(QStringLiteral("it's \"100%\" $HOME\\é"));
    QFile script(launcher);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/bash\n");
    script.close();
    const auto write = [&folder](const QString& name, const QString& text) {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text.toUtf8());
        return file.fileName();
    };
    const QString service =
        write(QStringLiteral("zevra-test.service"), systemdServiceText(launcher));
    const QString timer = write(QStringLiteral("zevra-test.timer"),
                                systemdTimerText({8, 5, 3}, QStringLiteral("zevra-test")));
    const ToolRun run = runChild(analyze, {QStringLiteral("verify"), service, timer});
    EXPECT_EQ(run.exitCode, 0) << run.out.constData() << run.err.constData();
    EXPECT_FALSE(run.err.contains("zevra-test")) << run.err.constData();
}

// cron's line, with cron's % rule applied, run by /bin/sh: the launcher at a
// path of every kind runs, its output appended to the log at another.
TEST(ScheduleText, CronCommandRunsTheLauncherIntoTheLog) {
    for (const QString& value : nastyValues) {
        SCOPED_TRACE(value.toStdString());
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        // The value becomes a folder name, and both the launcher and the log sit inside it with
        // the value in their own names too, so the command must quote whole paths that contain
        // spaces and special characters.
        ASSERT_TRUE(QDir(folder.path()).mkpath(value));
        const QString launcher = folder.path() + "/" + value + "/run " + value;
        const QString log = folder.path() + "/" + value + "/" + value + ".log";
        QFile script(launcher);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // The launcher writes to both stdout and stderr, so the exact log content proves both
        // streams reach the log.
        script.write("echo launcher ran; echo to stderr >&2\n");
        script.close();
        // An existing first line in the log shows that the command appends rather than overwrites.
        QFile previous(log);
        ASSERT_TRUE(previous.open(QIODevice::WriteOnly));
        previous.write("before\n");
        previous.close();

        // The time {8, 5, 3} has minute 5, so the entry line begins with "5 ".
        const QString line =
            lineStartingWith(cronEntryText({8, 5, 3}, launcher, log), QStringLiteral("5 "));
        // The command is everything after the user column; 6 is the length of " root ".
        const qsizetype at = line.indexOf(QStringLiteral(" root "));
        ASSERT_GT(at, 0) << line.toStdString();
        QString command = line.mid(at + 6);
        // cron: an unescaped % ends the command; "\%" stands for "%".
        static const QRegularExpression bare(QStringLiteral("(?<!\\\\)%"));
        const qsizetype percent = command.indexOf(bare);
        ASSERT_LT(percent, 0) << "an unescaped % in " << command.toStdString();
        command.replace(QStringLiteral("\\%"), QStringLiteral("%"));

        // Runs the command with /bin/sh -c, as cron does; exit 0 plus the exact log content show
        // the launcher ran at its unusual path.
        const ToolRun run = runChild(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        QFile written(log);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(written.readAll(), "before\nlauncher ran\nto stderr\n");
    }
}

// The rule line is split on spaces and tabs and must give exactly seven fields, so a log path
// containing spaces has to become one pattern field that fnmatch still matches against the real
// path.
TEST(ScheduleText, NewsyslogPatternIsOneFieldThatMatchesTheLog) {
    for (const QString& value : nastyValues) {
        SCOPED_TRACE(value.toStdString());
        const QString log = "/Library/Logs/ORBEL ZEVRA " + value + "/scheduled.log";
        const QStringList lines = newsyslogRuleText(log).split(QLatin1Char('\n'));
        ASSERT_EQ(lines.size(), 4); // two comments, the rule, "" after its line feed
        const QStringList fields = lines.at(2).split(QRegularExpression(QStringLiteral("[ \t]+")));
        ASSERT_EQ(fields.size(), 7) << lines.at(2).toStdString();
        // The remaining newsyslog fields are fixed: owner:group, mode, count, size, when and
        // flags.
        EXPECT_EQ(fields.mid(1), (QStringList{"root:wheel", "644", "4", "512", "168", "GNZ"}));
        const QByteArray pattern = fields.first().toUtf8();
        EXPECT_EQ(fnmatch(pattern.constData(), log.toUtf8().constData(), FNM_PATHNAME), 0)
            << pattern.constData();
        // The pattern must not be so broad that it also matches an unrelated log.
        EXPECT_NE(fnmatch(pattern.constData(), "/Library/Logs/other.log", FNM_PATHNAME), 0);
    }
}

// The launcher the tool prints: bash reads it whole, and its assignments and
// the keychain services it reads give back the values as they went in.
TEST(ScheduleText, LauncherValuesReadBackByBash) {
    // Each of the ten path and name options gets its own value, /name/value, so a value that lands
    // in the wrong variable shows up as a mismatch.
    for (const QString& value : nastyValues) {
        SCOPED_TRACE(value.toStdString());
        const QStringList names = {"security",         "keychain",          "config",
                                   "collector",        "run-record",        "bounded-log",
                                   "bimcloud-account", "collector-account", "bimcloud-service",
                                   "ingest-service"};
        QStringList arguments{"launcher"}, expected;
        for (const QString& name : names) {
            const QString given = "/" + name + "/" + value;
            arguments << "--" + name << given;
            expected << given;
        }
        // With the durationText rules, a run limit of 90 appears as "90 s" and a kill grace of 60
        // as "1 minute", as the checks below expect.
        arguments << "--run-limit"
                  << "90"
                  << "--kill-grace"
                  << "60";
        const ToolRun run = scheduleText(arguments);
        ASSERT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_TRUE(run.err.isEmpty());
        const QString text = QString::fromUtf8(run.out);

        // bash -n parses the whole script from stdin without running any of it.
        EXPECT_EQ(runChild(QStringLiteral("/bin/bash"), {QStringLiteral("-n")}, run.out).exitCode,
                  0);
        EXPECT_TRUE(text.contains(QStringLiteral("pause 90 && ")));
        EXPECT_TRUE(text.contains(QStringLiteral("has run for 90 s, its time limit")));
        EXPECT_TRUE(text.contains(QStringLiteral("did not end within 1 minute of SIGTERM")));
        EXPECT_TRUE(text.contains(QStringLiteral("\npassword_from_line() { # NAME TEXT\n")));
        EXPECT_FALSE(text.contains(QStringLiteral("_WORD@"))); // every placeholder filled

        // The assignments, and the services of the two read_secret lines.
        QString probe;
        for (const char* variable :
             {"SECURITY=", "KEYCHAIN=", "CONFIG=", "COLLECTOR=", "RUN_RECORD=", "LOG=",
              "BIMCLOUD_ACCOUNT=", "COLLECTOR_ACCOUNT="})
            probe += lineStartingWith(text, QLatin1String(variable)) + QLatin1Char('\n');
        probe += QStringLiteral("printf '%s\\0' \"$SECURITY\" \"$KEYCHAIN\" \"$CONFIG\" "
                                "\"$COLLECTOR\" \"$RUN_RECORD\" \"$LOG\" \"$BIMCLOUD_ACCOUNT\" "
                                "\"$COLLECTOR_ACCOUNT\"\n"
                                "read_secret() { printf '%s\\0' \"$3\"; }\n");
        for (const char* reader : {"read_secret KELDRATH_", "read_secret ORBEL_ZEVRA_"}) {
            QString line = lineStartingWith(text, QLatin1String(reader));
            // Each line ends in " || {", which opens an error block; chopped(5) removes those five
            // characters so the call stands on its own.
            ASSERT_TRUE(line.endsWith(QStringLiteral(" || {"))) << line.toStdString();
            probe += line.chopped(5) + QLatin1Char('\n');
        }
        const ToolRun readBack =
            runChild(QStringLiteral("/bin/bash"), {QStringLiteral("-u")}, probe.toUtf8());
        EXPECT_EQ(readBack.exitCode, 0) << readBack.err.constData();
        QStringList got = QString::fromUtf8(readBack.out).split(QLatin1Char('\0'));
        // The final NUL leaves one empty piece at the end, which is dropped.
        got.removeLast();
        EXPECT_EQ(got, expected);
    }
}

// For each format, the tool's output must equal the core function's text exactly, and stderr must
// be empty.
TEST(ScheduleText, TheToolPrintsTheCoreTexts) {
    const ScheduleTime time{13, 30, 12};
    // The paths carry a space, a quote and a %, so quoting goes through both the tool and the
    // direct call.
    const LaunchdJob job{"label", "/p r", "/l'", "id", "/log%"};
    const QStringList when{"--hour", "13", "--minute", "30", "--interval-hours", "12"};
    const struct {
        QStringList arguments;
        QString text;
    } cases[] = {
        {QStringList{"systemd-timer"} + when + QStringList{"--unit", "u"},
         systemdTimerText(time, "u")},
        {{"systemd-service", "--launcher", "/l'"}, systemdServiceText("/l'")},
        {QStringList{"cron"} + when + QStringList{"--launcher", "/l'", "--log", "/log%"},
         cronEntryText(time, "/l'", "/log%")},
        {QStringList{"launchd-plist"} + when +
             QStringList{"--label", "label", "--program", "/p r", "--launcher", "/l'",
                         "--bundle-id", "id", "--log", "/log%"},
         launchdPlistText(time, job)},
        {{"newsyslog", "--log", "/log%"}, newsyslogRuleText("/log%")},
        // Options in any order; a leading zero is read as decimal.
        {QStringList{"systemd-timer", "--unit", "u", "--interval-hours", "12", "--minute", "30",
                     "--hour", "013"},
         systemdTimerText(time, "u")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        const ToolRun run = scheduleText(c.arguments);
        EXPECT_EQ(run.exitCode, 0) << run.err.constData();
        EXPECT_EQ(QString::fromUtf8(run.out), c.text);
        EXPECT_TRUE(run.err.isEmpty());
    }
}

// Each refused command line exits with 2, prints nothing on stdout, and writes a single stderr
// line that starts with the given message.
TEST(ScheduleText, RefusedCommandLinesSayWhyInOneLine) {
    const QStringList when{"--hour", "8", "--minute", "5", "--interval-hours", "3"};
    // Builds a valid systemd-timer command line and replaces one argument: index 2 is the hour's
    // value, 4 the minute's, 6 the interval's and 7 the --unit name.
    const auto timer = [&when](int index, const QString& value) {
        QStringList arguments = QStringList{"systemd-timer"} + when + QStringList{"--unit", "u"};
        arguments[index] = value;
        return arguments;
    };
    // The launcher format with all ten required options set, used for the run-limit and kill-grace
    // cases.
    QStringList launcher{"launcher"};
    for (const char* name :
         {"security", "keychain", "config", "collector", "run-record", "bounded-log",
          "bimcloud-account", "collector-account", "bimcloud-service", "ingest-service"})
        launcher << QStringLiteral("--") + QLatin1String(name) << QStringLiteral("/v");
    // The count in "stray word" includes schedule-text as argument 1, so "unit" at index 7 of the
    // timer list is argument 9. In "option twice", the repeated --hour is refused before its value
    // "u" is checked.
    const struct {
        const char* name;
        QStringList arguments;
        const char* message;
    } cases[] = {
        {"no format", {}, "schedule-text needs a format: systemd-timer, "},
        {"unknown format", {"crontab"}, "unknown schedule text format \"crontab\" (it is "},
        {"missing hour", QStringList{"systemd-timer"} + when.mid(2) + QStringList{"--unit", "u"},
         "missing option --hour; usage: orbel-zevra-config schedule-text systemd-timer --hour "},
        {"hour 24", timer(2, "24"), "--hour must be a whole number from 0 to 23 (got '24')"},
        {"hour not a number", timer(2, "8a"),
         "--hour must be a whole number from 0 to 23 (got '8a')"},
        {"hour empty", timer(2, ""), "--hour must be a whole number from 0 to 23 (got '')"},
        {"negative hour", timer(2, "-1"), "--hour must be a whole number from 0 to 23 (got '-1')"},
        {"minute 60", timer(4, "60"), "--minute must be a whole number from 0 to 59 (got '60')"},
        {"interval 5", timer(6, "5"),
         "--interval-hours must be 1, 2, 3, 4, 6, 8, 12 or 24 (got '5')"},
        {"interval daily", timer(6, "daily"),
         "--interval-hours must be 1, 2, 3, 4, 6, 8, 12 or 24 (got 'daily')"},
        {"option of another format", timer(7, "--launcher"),
         "unknown option --launcher for systemd-timer; usage: "},
        {"stray word", timer(7, "unit"), "argument 9 is not an option name; usage: "},
        {"option twice", timer(7, "--hour"), "option --hour given more than once"},
        {"option without value",
         {"systemd-service", "--launcher"},
         "option --launcher needs a value"},
        {"run limit 0", launcher + QStringList{"--run-limit", "0", "--kill-grace", "60"},
         "--run-limit must be a whole number from 1 to 999999 (got '0')"},
        {"kill grace too long",
         launcher + QStringList{"--run-limit", "1", "--kill-grace", "1234567"},
         "--kill-grace must be a whole number from 1 to 999999 (got '1234567')"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ToolRun run = scheduleText(c.arguments);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_TRUE(run.out.isEmpty());
        EXPECT_TRUE(run.err.startsWith("orbel-zevra-config: error: " + QByteArray(c.message)))
            << run.err.constData();
        EXPECT_EQ(run.err.count('\n'), 1) << run.err.constData();
        EXPECT_TRUE(run.err.endsWith('\n'));
    }
}

} // namespace
