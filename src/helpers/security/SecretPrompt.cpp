/*
 * Reads one line of secret input: on the controlling terminal with echo off when that can be
 * opened, else from the given stream with the prompt on standard error. Both paths cap the answer
 * through the same helper.
 */
#include "SecretPrompt.h"

#include <cstring>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

void keepWithinLimit(QByteArray& answer, char c) {
    // Bytes past the limit are dropped, but the callers keep reading to the line feed, so the rest
    // of the line is consumed rather than left for a later read.
    if (answer.size() < kMaxPromptedSecretBytes)
        answer.append(c);
}

QByteArray askOnTerminal(int terminal, const char* prompt) {
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    termios saved{};
    const bool quiet = tcgetattr(terminal, &saved) == 0;
    // When the terminal's attributes cannot be read, echo is left as it is and the prompt still
    // goes ahead.
    if (quiet) {
        termios silent = saved;
        silent.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
        tcsetattr(terminal, TCSANOW, &silent);
    }
    (void)!write(terminal, prompt, std::strlen(prompt));
    QByteArray answer;
    char c = 0;
    while (read(terminal, &c, 1) == 1 && c != '\n')
        keepWithinLimit(answer, c);
    // Echo is restored first; since ECHONL was off, the typed line feed never showed, so one is
    // written to end the prompt's line.
    if (quiet)
        tcsetattr(terminal, TCSANOW, &saved);
    (void)!write(terminal, "\n", 1);
    return answer;
}

} // namespace

QByteArray askForSecret(const char* prompt, std::FILE* input) {
    const int terminal = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (terminal >= 0) {
        fcntl(terminal, F_SETFD, FD_CLOEXEC);
        QByteArray answer = askOnTerminal(terminal, prompt);
        close(terminal);
        return answer;
    }
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    QByteArray answer;
    int c = 0;
    while ((c = std::getc(input)) != EOF && c != '\n')
        keepWithinLimit(answer, static_cast<char>(c));
    std::fputc('\n', stderr);
    return answer;
}
