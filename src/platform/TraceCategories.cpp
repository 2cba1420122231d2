#include "platform/TraceCategories.h"

Q_LOGGING_CATEGORY(execTrace, "orbel.exec", QtInfoMsg)
Q_LOGGING_CATEGORY(configTrace, "orbel.config", QtInfoMsg)
Q_LOGGING_CATEGORY(keychainTrace, "orbel.keychain", QtInfoMsg)
