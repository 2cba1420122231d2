#pragma once

#include <string_view>

// What the administrator check decides, apart from asking: pure functions of
// polkit's answer and the user's groups.

// polkit's answer about the product's action for a process, from pkcheck's
// exit status without --allow-user-interaction: 0 authorised; 1 not
// authorised (polkit says no); 2 a challenge (authorised after an
// authentication); anything else cannot say (126 when there is no system bus
// or polkit daemon, 127 for an error such as an action polkit does not know).
enum class PolkitAnswer { Authorized, NotAuthorized, Challenge, Unreachable };

PolkitAnswer polkitAnswerOfPkcheckStatus(int status);

// The groups whose members polkit lets authenticate as an administrator:
// sudo on Debian (its default rules), admin or wheel elsewhere.
bool isAdministratorGroup(std::string_view group);

// The check's exit statuses.
inline constexpr int kAdministratorCan = 0;
inline constexpr int kAdministratorCannot = 1;
inline constexpr int kAdministratorUnknown = 2;

// Authorised: can. Not authorised: cannot. A challenge: can when the user may
// authenticate as an administrator (a member of an administrator group), else
// cannot. polkit not reachable: cannot say.
int administratorCheckStatus(PolkitAnswer answer, bool inAdministratorGroup);
