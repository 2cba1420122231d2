#pragma once

#include "support/StandInControllerFixture.h"

#include <QByteArray>
#include <QStringList>
#include <mutex>
#include <optional>

// A stand-in machine for Run now: a recording collector at the product's path,
// the project's reachability probe, scripted answers for the run's dialogs,
// and logs that are compared with the run's secrets masked.
class RunMachineFixture : public StandInControllerFixture {
  protected:
    void SetUp() override;

    const Paths& paths() const { return paths_; }

    // Writes the collector: it records its arguments and the four variables
    // of its contract in collectorRecord(), then runs tail.
    void installCollector(const QByteArray& tail = "exit 0\n");
    QString collectorRecord() const { return machine.path() + "/collector-record"; }
    bool collectorRan() const;
    QStringList collectorArguments() const;
    // The variable's value as the collector saw it; nothing when it was unset.
    std::optional<QByteArray> collectorVariable(const char* name) const;
    // Compares a secret variable without ever printing either value.
    void expectCollectorSecret(const char* name, const QString& expected) const;

    // The controller, with the statuses and outputs of its start-up cleared.
    SetupWindowController& started();
    // Runs the event loop until a run has reached Done., Failed. or Cancelled.
    // and no collector is running, then lets queued output land.
    void waitForRunEnd();

    // Secrets of the test: logs are compared with them masked, and
    // expectNoSecretInLogs() checks the output log, setup log and statuses.
    // The placeholder "-" is no secret.
    void noteSecret(const QString& secret) {
        if (secret != QLatin1String("-"))
            secrets_ << secret;
    }
    QStringList maskedOutputs() const;
    void expectNoSecretInLogs();

    // Scripted answers, each checking the alert's message first.
    void answerButton(const QString& message, int button);
    // Types values into the alert's editable fields in reading order.
    void answerFields(const QString& message, const QStringList& values, int button = 0);
    // The sources form: each row is {label, URL[, port]}; an empty row stays as it is.
    void answerSourceRows(const QList<QStringList>& rows, int button = 0);

    // Saved pairs: the saved settings file and the collector configuration file.
    void writeMachinePair(const QByteArray& env, const QByteArray& config) const;
    void writeUserPair(const QByteArray& env, const QByteArray& config) const;

  private:
    Paths paths_;
    QStringList secrets_;
};

// Saved files of a configuration with one self-hosted server (client ABC,
// user svc) and of one with only a SaaS tenant, both on the HTTPS ingest route.
QByteArray localSettings();
QByteArray localConfig();
QByteArray saasSettings();
QByteArray saasConfig();
// A configuration from before the ingest route: a local source, no "ingest".
QByteArray retiredRouteConfig();

// The completion of a flow reported from any thread, seen from the test.
template <typename Value> struct Reported {
    std::mutex lock;
    int calls = 0;
    Value value{};

    std::function<void(Value)> completion() {
        return [this](Value v) {
            std::lock_guard guard(lock);
            ++calls;
            value = v;
        };
    }
    bool done() {
        std::lock_guard guard(lock);
        return calls > 0;
    }
};
