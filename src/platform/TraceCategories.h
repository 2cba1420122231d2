#pragma once

#include <QLoggingCategory>

// Developer traces, off by default; turn them on with, for example,
// QT_LOGGING_RULES="orbel.*.debug=true". They tell apart what the user sees
// as one outcome (a command that could not start, output that was not UTF-8,
// nothing stored or saved). They never carry a secret or a command line that
// could hold one.
Q_DECLARE_LOGGING_CATEGORY(execTrace)     // "orbel.exec": shell commands
Q_DECLARE_LOGGING_CATEGORY(configTrace)   // "orbel.config": saved configuration files
Q_DECLARE_LOGGING_CATEGORY(keychainTrace) // "orbel.keychain": stored secrets, by account
