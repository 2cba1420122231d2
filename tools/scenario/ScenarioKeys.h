#pragma once

#include <QJsonObject>
#include <QString>

// Checks a scenario's keys against those the runner reads: at the top level,
// in "keychain" and its items, and in each step. Returns an error naming the
// first unknown key and where it is (`unknown key "feilds" in step 3`, steps
// counted from 0 as in the "steps" array), or nothing when every key is known.
// A misspelt key would otherwise be ignored: a step would press the default
// button, a keychain item would be stored without its secret.
QString unknownScenarioKey(const QJsonObject& scenario);
