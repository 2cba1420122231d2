#pragma once

#include "support/ControllerFixture.h"

#include <optional>
#include <string>

// A controller fixture whose child processes see the throw-away machine with
// its stand-ins installed (standin/StandInMachine.h): HOME is its home folder,
// keychains are its files, privileged commands run through the AppleScript
// runner double and are recorded in machine.privilegedLog().
class StandInControllerFixture : public ControllerFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Stores an item with the stand-in, as a keychain holding it before the test.
    void storeItem(const QString& service, const QString& account, const QString& secret,
                   bool systemKeychain = false);

    // Sets a variable of the child processes' environment until the test ends.
    void setChildEnvironment(const QByteArray& name, const QByteArray& value);

  private:
    QByteArrayList savedNames_;
    QList<std::optional<QByteArray>> savedValues_; // none: it was not set
};

// Which AppleScript runner the double answers as (ORBEL_ZEVRA_OSASCRIPT_MODE):
// this product's on Linux (streamed output, the command's status) or macOS's.
enum class RunnerMode { Linux, Mac };

std::string runnerModeName(const ::testing::TestParamInfo<RunnerMode>& info);

// A fixture whose tests run once with each runner (INSTANTIATE_TEST_SUITE_P
// with bothRunners()).
template <class Fixture>
class WithEachRunner : public Fixture, public ::testing::WithParamInterface<RunnerMode> {
  protected:
    void SetUp() override {
        Fixture::SetUp();
        this->setChildEnvironment("ORBEL_ZEVRA_OSASCRIPT_MODE", onMac() ? "macos" : "linux");
    }
    bool onMac() const { return this->GetParam() == RunnerMode::Mac; }
};

inline auto bothRunners() {
    return ::testing::Values(RunnerMode::Linux, RunnerMode::Mac);
}
