#pragma once

#include <QByteArray>

#include <cstdio>

// Asks for a secret the way getpass(3) does on macOS: on the process's
// terminal when it has one (the prompt written there, typing not echoed),
// otherwise with the prompt on standard error and the answer read from
// input. The answer is one line, without its line feed, cut to its first
// kMaxPromptedSecretBytes bytes; the end of the input ends it too.
constexpr qsizetype kMaxPromptedSecretBytes = 128;

QByteArray askForSecret(const char* prompt, std::FILE* input);
