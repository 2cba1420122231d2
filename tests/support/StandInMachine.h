#pragma once

#include "support/ControllerFixture.h"

// A controller fixture whose child processes see the throw-away machine: HOME
// is its home folder, the login shell finds the project's `security` stand-in
// first on its PATH (keychains are files of the machine), and privileged
// commands run through the AppleScript runner double, which records each
// command text in root/privileged-commands.log.
class StandInMachineFixture : public ControllerFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    QString binDir() const { return machine.path() + "/bin"; }
    QString loginKeychain() const { return machine.path() + "/login.keychain"; }
    QString privilegedLog() const { return machine.root() + "/privileged-commands.log"; }

    // Stores an item with the stand-in, as a keychain holding it before the test.
    void storeItem(const QString& service, const QString& account, const QString& secret,
                   bool systemKeychain = false);
    // Puts an executable of our own in place of `security` on the login PATH.
    void replaceSecurityTool(const QByteArray& script);

  private:
    QByteArrayList savedNames_;
    QList<QByteArray> savedValues_;
};
