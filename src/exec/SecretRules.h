#pragma once

#include "platform/Alert.h"

#include <QString>
#include <optional>

// Which of the two secrets a value is, for the notice that refuses it.
enum class SecretKind { BimcloudPassword, CollectorToken };

// The longest secret, in bytes of UTF-8, that the keychain tools take.
constexpr qsizetype maxSecretBytes = 1024;

// True when a secret can cross the keychain tools as it is: at most
// maxSecretBytes bytes of UTF-8 and no control character (U+0000 to U+001F,
// U+007F: a tab and every line break included). Anything else is taken as
// typed: quotes, backslashes, dollar signs, spaces, letters beyond ASCII.
bool secretFitsKeychain(const QString& secret);

// The notice that refuses a secret of this kind which does not fit.
Alert secretNotAcceptedNotice(SecretKind kind);

// The notice for a secret that does not fit, or nothing for one that does.
std::optional<Alert> secretRefusal(SecretKind kind, const QString& secret);
