#include "support/StandInMachine.h"

void StandInControllerFixture::SetUp() {
    ControllerFixture::SetUp();
    machine.installStandIns();
    for (const auto& [name, value] : machine.environment()) {
        savedNames_ << name;
        savedValues_ << qgetenv(name.constData());
        qputenv(name.constData(), value);
    }
    setup().tools = machine.tools();
}

void StandInControllerFixture::TearDown() {
    ControllerFixture::TearDown();
    for (int i = 0; i < savedNames_.size(); ++i)
        qputenv(savedNames_[i].constData(), savedValues_[i]);
}

void StandInControllerFixture::storeItem(const QString& service, const QString& account,
                                         const QString& secret, bool systemKeychain) {
    ASSERT_EQ(machine.storeItem(service, account, secret,
                                systemKeychain ? Keychain::System : Keychain::Login),
              QString());
}
