/*
 * Picks one note for a failed privileged run. Once the runner has started, only status 127 gets a
 * note. Otherwise the note depends on which of pkexec's known messages appears in its text; these
 * are checked in a fixed order, and the first match wins. Each note is prefixed with "osascript: "
 * and ends with the status.
 */
#include "PkexecFailure.h"

namespace {

bool says(const std::string& text, const char* what) {
    return text.find(what) != std::string::npos;
}

// With no line feed, find returns npos and the whole text is kept.
std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string withStatus(const std::string& message, int status) {
    return "osascript: " + message + " (status " + std::to_string(status) + ")\n";
}

} // namespace

std::string privilegedRunFailureNote(bool runnerStarted, int status,
                                     const std::string& pkexecText) {
    if (runnerStarted) {
        // The command's status; 127 is the shell's "not found".
        return status == 127 ? withStatus("the command ran as root, but a program it runs was "
                                          "not found",
                                          status)
                             : std::string();
    }
    // Exit status 0 with the runner not started gives no note.
    if (status == 0)
        return std::string();
    // Status 126 with no text is also taken as a dismissal.
    if (says(pkexecText, "Request dismissed") || (status == 126 && pkexecText.empty()))
        return withStatus("administrator authorisation was dismissed", status);
    if (says(pkexecText, "Not authorized"))
        return withStatus("not authorised: polkit did not grant administrator rights (not "
                          "allowed, or the authentication failed)",
                          status);
    if (says(pkexecText, "No authentication agent found") ||
        says(pkexecText, "Error creating textual authentication agent"))
        return withStatus("no authentication agent is running to ask for an administrator's "
                          "password",
                          status);
    if (says(pkexecText, "Error getting authority"))
        return withStatus("polkit cannot be reached (no system bus or polkit daemon)", status);
    if (says(pkexecText, "Cannot run program"))
        return withStatus("the root runner orbel-zevra-root-runner is missing; reinstall ORBEL "
                          "ZEVRA",
                          status);
    // With no text and a status other than 0 or 126, pkexec gave no reason.
    if (pkexecText.empty())
        return withStatus("pkexec ended without running the command", status);
    // Unknown text falls through with its first line: "Error foo\nbar" with status 127 gives
    // "osascript: administrator authorisation failed: Error foo (status 127)".
    return withStatus("administrator authorisation failed: " + firstLine(pkexecText), status);
}
