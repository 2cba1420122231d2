#pragma once

#include "support/ControllerFixture.h"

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

  private:
    QByteArrayList savedNames_;
    QList<QByteArray> savedValues_;
};
