#include "exec/AppleScriptQuote.h"

#include <gtest/gtest.h>

TEST(AppleScriptQuote, EscapesBackslashesBeforeQuotes) {
    const struct {
        QString in, out;
    } cases[] = {
        {"", "\"\""},
        {"plain", "\"plain\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"a\\b", "\"a\\\\b\""},
        {"\\\"", "\"\\\\\\\"\""}, // backslash then quote: the added backslash is not doubled again
        {"line1\nline2", "\"line1\nline2\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(appleScriptQuote(c.in), c.out) << c.in.toStdString();
    EXPECT_EQ(administratorStatement("ls"), "do shell script \"ls\" with administrator privileges");
}

TEST(AppleScriptQuote, LogLineStopsBeforeTheFirstPasswordOption) {
    const struct {
        QString in, out;
    } cases[] = {
        {"helper --hour '8'", "helper --hour '8'"},
        {"helper --bimcloud-user 'u' --bimcloud-pass 'p' --client-code 'C'",
         "helper --bimcloud-user 'u'"},
        {"helper --bimcloud-user 'u' --bimcloud-pass-file '/tmp/h/bimcloud-pass' "
         "--collector-token-file '/tmp/h/collector-token'",
         "helper --bimcloud-user 'u'"},
        {"a --bimcloud-pass x --bimcloud-pass y", "a"},
        {"a--bimcloud-pass x", "a--bimcloud-pass x"}, // no leading space: no cut
        {" --bimcloud-pass", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(loggableCommand(c.in), c.out) << c.in.toStdString();
}

TEST(AppleScriptQuote, ScheduleApplyScriptText) {
    const QString expected =
        "HELPER='/usr/local/bin/orbel-zevra-collector-full-schedule-apply'\n"
        "TEMPLATE='/Applications/ORBEL "
        "ZEVRA.app/Contents/Resources/orbel-zevra-collector-full-schedule-apply.template'\n"
        "if [ ! -x \"${HELPER}\" ] || ! /bin/bash -n \"${HELPER}\" >/dev/null 2>&1; then\n"
        "  if [ -f \"${TEMPLATE}\" ]; then\n"
        "    /bin/cp \"${TEMPLATE}\" \"${HELPER}\"\n"
        "    /bin/chmod 0755 \"${HELPER}\"\n"
        "  fi\n"
        "fi\n"
        "/bin/bash -n \"${HELPER}\" >/dev/null 2>&1 || { echo \"ERROR: schedule helper invalid; "
        "reinstall ORBEL ZEVRA Collector.\" >&2; exit 2; }\n"
        "\"${HELPER}\" --hour '8' --time-only";
    EXPECT_EQ(scheduleApplyScript("/usr/local/bin/orbel-zevra-collector-full-schedule-apply",
                                  "/Applications/ORBEL ZEVRA.app/Contents/Resources/"
                                  "orbel-zevra-collector-full-schedule-apply.template",
                                  "--hour '8' --time-only"),
              expected);
    EXPECT_TRUE(scheduleApplyScript("/h", "/t", "").endsWith("\"${HELPER}\" "));
}
