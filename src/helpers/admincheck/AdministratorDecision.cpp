/*
 * Maps pkcheck's exit status to a polkit answer, then maps that answer and the user's group
 * membership to the check's exit status.
 */
#include "AdministratorDecision.h"

PolkitAnswer polkitAnswerOfPkcheckStatus(int status) {
    switch (status) {
    case 0:
        return PolkitAnswer::Authorized;
    case 1:
        return PolkitAnswer::NotAuthorized;
    case 2:
        return PolkitAnswer::Challenge;
    default:
        return PolkitAnswer::Unreachable;
    }
}

bool isAdministratorGroup(std::string_view group) {
    // Exact, case-sensitive names only.
    return group == "sudo" || group == "admin" || group == "wheel";
}

int administratorCheckStatus(PolkitAnswer answer, bool inAdministratorGroup) {
    switch (answer) {
    case PolkitAnswer::Authorized:
        return kAdministratorCan;
    case PolkitAnswer::NotAuthorized:
        return kAdministratorCannot;
    case PolkitAnswer::Challenge:
        return inAdministratorGroup ? kAdministratorCan : kAdministratorCannot;
    case PolkitAnswer::Unreachable:
        // Unreachable, and any value outside the enum, leave the switch and give
        // kAdministratorUnknown.
        break;
    }
    return kAdministratorUnknown;
}
