#pragma once

#include "support/LoopbackPorts.h"
#include "support/StandInControllerFixture.h"

#include <QByteArrayList>

// A stand-in machine for the scheduling flows: the schedule helper records the
// arguments it was run with, the reachability probe is the product's own, and
// a loopback port answers it, so a local source at 127.0.0.1:openPort() is
// reachable.
class ScheduleMachine : public StandInControllerFixture {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Answers an alert whose message must be `message`: types the texts into
    // its editable one-line fields in reading order (fewer texts leave the
    // rest as they are) and presses the button (nothing: the alert is closed).
    static Answer reply(const QString& message, const QStringList& typed = {},
                        std::optional<int> button = 0);
    // Answers the source list editor: replaces its text and presses the button.
    static Answer editSources(const QString& text, int button = 0);

    // The machine-wide pair of files, as the helper leaves them.
    void writeMachineConfig(const QList<MonitoredSource>& sources);
    void writeMachineSettings(const QByteArray& text);

    QString openPort() const { return listener_.port(); }
    MonitoredSource reachableBasic(const QString& label = QStringLiteral("-")) const;

    // The controller, with what it reported while starting up forgotten.
    SetupWindowController& ready();

    // Waits until the flow or its privileged run has ended ("Done.", "Failed."
    // or "Cancelled.").
    bool waitForRunEnd();
    bool nothingRan() const;
    QString allOutput() const { return outputs.join(QString()); }
    QStringList shownMessages() const;

    // The helper's arguments, one entry each; after "--bimcloud-pass-file" and
    // "--collector-token-file" the secret the helper read from the file named there.
    QByteArrayList helperArguments() const;
    // For each secret file the helper was given, as the helper saw it: the
    // file's line, then its folder's, each "PATH MODE OWNER TYPE" (stat).
    QStringList handoffFiles() const;
    // Compares them with the expected list without ever printing the secret
    // that follows "--bimcloud-pass-file" or "--collector-token-file".
    void expectHelperArguments(const QByteArrayList& expected) const;
    // The helper's full command line for these values, as a list, with the
    // secrets in place of their files (see helperArguments).
    static QByteArrayList fullArguments(const QString& user, const QString& password,
                                        const QString& client, const QString& sourcesBase64,
                                        const QString& token, const QString& hour = "8",
                                        const QString& minute = "15",
                                        const QString& interval = "24");

  private:
    QString argumentsFile_;
    QString handoffFile_;
    std::optional<QByteArray> savedTmpdir_;
    ListeningPort listener_;
};
