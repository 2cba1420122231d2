#pragma once

#include "app/SetupWindowController.h"

#include <QList>
#include <QString>
#include <optional>

// The dialogs that gather a full configuration, shared by Setup scheduled and
// the in-app configuration: introduction, client details, sources form,
// source summary, reachability warning, optionally the schedule, the service
// credentials (only with a local source) and the collector token.
struct ChainOptions {
    QString detailsText;             // informative text of the client details prompt
    QList<MonitoredSource> existing; // the form starts from these; their counts prefill details
    bool askSchedule = false;        // between the reachability warning and the credentials
    QString tokenText;               // informative text of the token prompt
};

struct GatheredConfiguration {
    QString client; // in upper case
    QList<MonitoredSource> sources;
    std::optional<SetupWindowController::ScheduleFields> schedule; // when asked for
    QString user, password; // the placeholders without a local source
    QString token;
};

struct ChainOutcome {
    // None when a dialog was cancelled or the details named no client or no source.
    std::optional<GatheredConfiguration> configuration;
    bool detailsMissing = false; // the details named no client or no source
};

ChainOutcome gatherConfiguration(SetupWindowController& controller, const ChainOptions& options);

// One masked value; none when cancelled.
std::optional<QString> askSecretOnce(SetupWindowController& controller, const QString& title,
                                     const QString& text);

// The service user and password of the local sources; none when cancelled.
std::optional<SetupWindowController::Credentials>
askServiceCredentials(SetupWindowController& controller);
