#include "support/StandInControllerFixture.h"

void StandInControllerFixture::SetUp() {
    ControllerFixture::SetUp();
    machine.installStandIns();
    for (const auto& [name, value] : machine.environment())
        setChildEnvironment(name, value);
    setup().tools = machine.tools();
}

void StandInControllerFixture::setChildEnvironment(const QByteArray& name,
                                                   const QByteArray& value) {
    savedNames_ << name;
    savedValues_ << (qEnvironmentVariableIsSet(name.constData())
                         ? std::optional<QByteArray>(qgetenv(name.constData()))
                         : std::nullopt);
    qputenv(name.constData(), value);
}

std::string runnerModeName(const ::testing::TestParamInfo<RunnerMode>& info) {
    return info.param == RunnerMode::Mac ? "MacRunner" : "LinuxRunner";
}

void StandInControllerFixture::TearDown() {
    ControllerFixture::TearDown();
    // Last set first, so a variable set twice ends as it was before the test.
    for (qsizetype i = savedNames_.size() - 1; i >= 0; --i) {
        if (savedValues_[i])
            qputenv(savedNames_[i].constData(), *savedValues_[i]);
        else
            qunsetenv(savedNames_[i].constData());
    }
}

void StandInControllerFixture::storeItem(const QString& service, const QString& account,
                                         const QString& secret, bool systemKeychain) {
    ASSERT_EQ(machine.storeItem(service, account, secret,
                                systemKeychain ? Keychain::System : Keychain::Login),
              QString());
}
