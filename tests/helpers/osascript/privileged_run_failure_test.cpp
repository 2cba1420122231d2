// How the Linux osascript tells pkexec's refusals from the command's own
// output and status: the root runner's start line, and the one line that
// names the cause when the runner never started.
#include "PkexecFailure.h"
#include "StartGate.h"

#include <gtest/gtest.h>

#include <vector>

// Each case gives privilegedRunFailureNote whether the root runner's start line was seen, pkexec's
// exit status and what pkexec wrote to standard error. A note is one line that starts with
// "osascript: " and ends with the status in brackets. When the runner started, only status 127
// gets a note, and other statuses give an empty string.
TEST(PrivilegedRunFailure, TheNoteNamesTheOneCause) {
    // Text for the case with neither a registered agent nor a terminal for pkexec's own textual
    // agent; it must map to the same note as "No authentication agent found".
    const std::string agentMissing = "Error creating textual authentication agent: Error opening "
                                     "current controlling terminal for the process (`/dev/tty'): "
                                     "No such device or address\n";
    const struct {
        const char* name;
        bool started;
        int status;
        // An empty pkexecText means pkexec wrote nothing; the "dismissed, no text" case shows the
        // status alone can then choose the note.
        std::string pkexecText; // as pkexec 122 writes it
        std::string note;
    } cases[] = {
        {"polkit says no", false, 127,
         "Error executing command as another user: Not authorized\n\nThis incident has been "
         "reported.\n",
         "osascript: not authorised: polkit did not grant administrator rights (not allowed, or "
         "the authentication failed) (status 127)\n"},
        {"dismissed", false, 126, "Error executing command as another user: Request dismissed\n",
         "osascript: administrator authorisation was dismissed (status 126)\n"},
        {"dismissed, no text", false, 126, "",
         "osascript: administrator authorisation was dismissed (status 126)\n"},
        {"no agent registered", false, 127,
         "Error executing command as another user: No authentication agent found.\n",
         "osascript: no authentication agent is running to ask for an administrator's password "
         "(status 127)\n"},
        {"no agent, no terminal for pkexec's own", false, 127, agentMissing,
         "osascript: no authentication agent is running to ask for an administrator's password "
         "(status 127)\n"},
        {"no polkit", false, 127,
         "Error getting authority: Error initializing authority: Could not connect: No such file "
         "or directory\n",
         "osascript: polkit cannot be reached (no system bus or polkit daemon) (status 127)\n"},
        {"runner gone", false, 127,
         "Cannot run program /usr/libexec/orbel-zevra/orbel-zevra-root-runner: No such file or "
         "directory\n",
         "osascript: the root runner orbel-zevra-root-runner is missing; reinstall ORBEL ZEVRA "
         "(status 127)\n"},
        {"something else", false, 127, "pkexec must be setuid root\nmore\n",
         "osascript: administrator authorisation failed: pkexec must be setuid root (status "
         "127)\n"},
        {"nothing said", false, 1, "",
         "osascript: pkexec ended without running the command (status 1)\n"},
        {"the command's 127: a program it runs is missing", true, 127, "",
         "osascript: the command ran as root, but a program it runs was not found (status 127)\n"},
        // The command's own statuses, 126 among them, are its own business.
        {"the command's 126", true, 126, "", ""},
        {"the command's 3", true, 3, "", ""},
        {"the command succeeded", true, 0, "", ""},
    };
    // In the "something else" case only the first line of pkexec's text reaches the note, so
    // "more" is dropped.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(privilegedRunFailureNote(c.started, c.status, c.pkexecText), c.note);
    }
}

// pass returns what goes on to the caller at once. Bytes are held until the whole start line has
// arrived, and the start line itself is dropped. Anything before it is passed on in the same call,
// as in the "note\n" case, and held() still reports it afterwards. After the gate opens, bytes
// pass straight through, so a second start line counts as the command's output.
TEST(PrivilegedRunFailure, TheGateHoldsPkexecsTextUntilTheRunnerStarts) {
    const std::string start(kRootRunnerStartLine);
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::string passed; // everything passed on, in order
        bool started;
        std::string held;
    } cases[] = {
        {"the start line alone", {start, "out\n"}, "out\n", true, ""},
        {"split across reads",
         {start.substr(0, 5), start.substr(5, 10), start.substr(15) + "a", "b\n"},
         "ab\n",
         true,
         ""},
        {"pkexec's note before it, passed on with the start",
         {"note\n" + start + "x\n"},
         "note\nx\n",
         true,
         "note\n"},
        {"a second start line is the command's", {start, start}, start, true, ""},
        {"no start: pkexec's refusal, held",
         {"Error executing", " command as another user\n"},
         "",
         false,
         "Error executing command as another user\n"},
    };
    // A fresh gate is made for each case, because a gate keeps its state between pass calls.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartGate gate;
        std::string passed;
        // Joining every result checks the order across chunk boundaries; in the "split across
        // reads" case the start line arrives in three pieces, the last one followed by "a".
        for (const std::string& chunk : c.chunks)
            passed += gate.pass(chunk);
        EXPECT_EQ(passed, c.passed);
        EXPECT_EQ(gate.started(), c.started);
        EXPECT_EQ(gate.held(), c.held);
    }
}

// Exactly kMaxHeld bytes without a start line are still held, so pass returns nothing. One more
// byte opens the gate, releases all the held bytes followed by "y", and marks the gate started.
// After that, "z" passes straight through.
TEST(PrivilegedRunFailure, MoreThanPkexecEverWritesOpensTheGate) {
    StartGate gate;
    const std::string lots(StartGate::kMaxHeld, 'x');
    EXPECT_EQ(gate.pass(lots), "");
    EXPECT_EQ(gate.pass("y"), lots + "y");
    EXPECT_TRUE(gate.started());
    EXPECT_EQ(gate.pass("z"), "z");
}
