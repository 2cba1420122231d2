// How a privileged run's report is read, whichever AppleScript runner ran it:
// this product's (streamed, the status passed through) or macOS's (the output
// at the end with carriage returns; a failure as one "execution error" line
// and status 1).
#include "exec/RunnerReport.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

struct Chunk {
    bool error; // from standard error
    QByteArray bytes;
};

Chunk out(const char* bytes) {
    return {false, bytes};
}
Chunk err(const char* bytes) {
    return {true, bytes};
}

TEST(RunnerReport, ShowsEachRunnersReportLineByLineWithTheShellsOwnFailure) {
    const struct {
        const char* name;
        std::vector<Chunk> chunks;
        int runnerStatus;
        QByteArray shownWhileRunning;
        QByteArray shownAtEnd;
        int status;
    } cases[] = {
        // This product's runner: everything as it comes, the status as it is.
        {"streamed", {out("a\n"), err("warn\n"), out("b\r\n")}, 0, "a\nwarn\nb\r\n", "", 0},
        {"streamed failure", {out("step\n"), err("ERROR: x\n")}, 3, "step\nERROR: x\n", "", 3},
        {"look-alikes pass",
         {err("12:30 started\n"), err("0:9: execution error: later\n")},
         0,
         "12:30 started\n0:9: execution error: later\n",
         "",
         0},
        {"digits wait for what follows", {err("1"), err("2:3 x\n")}, 0, "12:3 x\n", "", 0},
        // A lone carriage return breaks the line, in any chunk; a pair stays.
        {"returns", {out("one\r"), out("two\r\nthree\r")}, 0, "one\ntwo\r\nthree", "\n", 0},
        {"a pair split between chunks", {out("a\r"), out("\nb\r\r")}, 0, "a\r\nb\n", "\n", 0},
        // macOS's runner.
        {"mac output", {out("one\r\rtwo")}, 0, "one\n\ntwo", "\n", 0},
        {"mac failure",
         {err("0:312: execution error: ERROR: schedule helper invalid; reinstall.\rmore (2)\n")},
         1,
         "",
         "ERROR: schedule helper invalid; reinstall.\nmore\n",
         2},
        {"mac failure in pieces",
         {err("0:3"), err("12: execution err"), err("or: bad (5)\n")},
         1,
         "",
         "bad\n",
         5},
        {"mac failure without a message",
         {err("0:9: execution error: The command exited with a non-zero status. (7)\n")},
         1,
         "",
         "",
         7},
        // The runner's own errors are shown as it wrote them.
        {"cancel",
         {err("0:9: execution error: User canceled. (-128)\n")},
         1,
         "",
         "0:9: execution error: User canceled. (-128)\n",
         1},
        {"no status",
         {err("0:9: execution error: odd\n")},
         1,
         "",
         "0:9: execution error: odd\n",
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RunnerReport report;
        QByteArray shown;
        for (const Chunk& chunk : c.chunks)
            shown += chunk.error ? report.error(chunk.bytes) : report.output(chunk.bytes);
        EXPECT_EQ(shown, c.shownWhileRunning);
        const RunnerReport::End end = report.finish(c.runnerStatus);
        EXPECT_EQ(end.text, c.shownAtEnd);
        EXPECT_EQ(end.status, c.status);
    }
}

} // namespace
