#pragma once

#include <string>
#include <string_view>

// The line the root runner writes to its standard error first thing when the
// runner (osascript) asks for it with kRootRunnerAnnounceOption: from then
// on, standard error is the command's, not pkexec's.
inline constexpr std::string_view kRootRunnerAnnounceOption = "--announce-start";
inline constexpr std::string_view kRootRunnerStartLine = "orbel-zevra-root-runner: started\n";

// Holds back what arrives on pkexec's standard error until the root runner's
// start line, which it drops, and passes everything from there on. What was
// held is pkexec's own text: passed on with the start, kept for the failure
// note when the runner never started. More than kMaxHeld bytes without the
// start line are not pkexec's: they are passed on, and the gate opens.
class StartGate {
  public:
    static constexpr size_t kMaxHeld = size_t{64} * 1024;

    // The bytes to pass on now, for a chunk that arrived.
    std::string pass(std::string_view chunk);

    bool started() const { return started_; }
    // What pkexec wrote before the runner started (or before it ended).
    const std::string& held() const { return held_; }

  private:
    std::string held_;
    bool started_ = false;
};
