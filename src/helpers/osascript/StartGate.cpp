/*
 * Chunks pile up in held_ until the start line appears or more than kMaxHeld bytes are held; after
 * that, each chunk passes through unchanged.
 */
#include "StartGate.h"

std::string StartGate::pass(std::string_view chunk) {
    if (started_)
        return std::string(chunk);
    held_.append(chunk);
    // The whole held text is searched, so a start line split across two chunks is still found.
    const size_t at = held_.find(kRootRunnerStartLine);
    if (at != std::string::npos) {
        started_ = true;
        std::string out = held_.substr(0, at) + held_.substr(at + kRootRunnerStartLine.size());
        // held() keeps only what came before the start line.
        held_.resize(at);
        return out;
    }
    if (held_.size() > kMaxHeld) {
        started_ = true;
        return held_;
    }
    return std::string();
}
