// orbel-zevra-admin-check's decision: polkit's answer (pkcheck's exit status)
// and whether the user may authenticate as an administrator.
#include "AdministratorDecision.h"

#include <gtest/gtest.h>

TEST(AdministratorDecision, PolkitsAnswerAndTheUsersGroupsDecide) {
    const struct {
        int pkcheckStatus;
        bool inAdministratorGroup;
        int expected;
    } cases[] = {
        // Authorised (a rule says yes, or an authorisation is kept): can, in any group.
        {0, false, kAdministratorCan},
        {0, true, kAdministratorCan},
        // polkit says no: cannot, even for a member of sudo.
        {1, false, kAdministratorCannot},
        {1, true, kAdministratorCannot},
        // A challenge: an administrator authenticates; anyone else has no one to be.
        {2, true, kAdministratorCan},
        {2, false, kAdministratorCannot},
        // Dismissed cannot come without interaction: cannot say.
        {3, true, kAdministratorUnknown},
        // No system bus or polkit daemon (126), an action polkit does not know
        // (127), no pkcheck at all (-1): cannot say.
        {126, false, kAdministratorUnknown},
        {127, false, kAdministratorUnknown},
        {-1, false, kAdministratorUnknown},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "pkcheck " << c.pkcheckStatus << ", administrator group "
                                        << c.inAdministratorGroup);
        EXPECT_EQ(administratorCheckStatus(polkitAnswerOfPkcheckStatus(c.pkcheckStatus),
                                           c.inAdministratorGroup),
                  c.expected);
    }
}

TEST(AdministratorDecision, AdministratorGroupsAreSudoAdminAndWheel) {
    for (const char* group : {"sudo", "admin", "wheel"})
        EXPECT_TRUE(isAdministratorGroup(group)) << group;
    for (const char* group : {"", "users", "adm", "sudoers", "Sudo", "wheel "})
        EXPECT_FALSE(isAdministratorGroup(group)) << group;
}
