// "Setup scheduled" and "Update schedule": gather a configuration in dialogs
// and hand it to the schedule helper, which runs with administrator rights.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "dialogs/AccessoryViews.h"
#include "exec/KeychainCommands.h"
#include "exec/SecretRules.h"
#include "flows/ConfigurationChain.h"
#include "platform/StatusTexts.h"
#include "platform/TraceCategories.h"
#include "prompts/PromptTexts.h"
#include "schedule/ScheduleArguments.h"
#include "sources/SourceListText.h"
#include "sources/SourceRules.h"
#include "sources/SourceSettings.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

namespace {

// Shown both while gathering a full configuration and when an update finds no stored token.
const QString tokenText = QStringLiteral(
    "Paste the ORBEL-issued collector token. It is stored in the System Keychain and used to "
    "submit audit data to ORBEL over HTTPS.");
// Shared by the time-only update and the source edit, which both fall back to full setup when the
// machine files are missing.
const QString noScheduleFound =
    QStringLiteral("No existing scheduled config found; switching to full schedule setup.\n");

// The helper's arguments for a gathered configuration and its schedule.
ScheduleRequest requestFor(const QString& client, const QList<MonitoredSource>& sources,
                           const SetupWindowController::ScheduleFields& schedule) {
    // User and password start as the no-local-source placeholders and the token stays empty;
    // callers replace them when the sources or a stored secret need it.
    ScheduleRequest request;
    request.hour = schedule.hour;
    request.minute = schedule.minute;
    request.interval = schedule.interval;
    request.clientCode = client;
    request.sourcesBase64 = sourceListBase64(sources);
    request.saasAccounts = saasSignInAccounts(sources);
    request.ingestEndpoint = defaultIngestEndpoint;
    request.user = noLocalSourceUser;
    request.password = noLocalSourcePassword;
    return request;
}

// Hands a full request to the helper, unless a secret cannot cross the
// keychain tools: that one is refused with a notice and nothing runs.
void applyFullRequest(SetupWindowController& c, const ScheduleRequest& request) {
    // The password is checked before the token, the placeholder password included; the first
    // refusal shows its notice, marks the run failed and stops before the helper is started.
    for (const auto& [kind, secret] : {std::pair{SecretKind::BimcloudPassword, &request.password},
                                       std::pair{SecretKind::CollectorToken, &request.token}}) {
        if (const std::optional<Alert> notice = secretRefusal(kind, *secret)) {
            c.alerts().runModal(*notice);
            c.setStatus(status::failed);
            return;
        }
    }
    c.runFullScheduleApplyPrivileged(request);
}

} // namespace

// The administrator check comes first, with the button's title; then 0 updates the time only, 1
// edits sources, and Cancel or no answer ends as cancelled.
void SetupWindowController::updateSchedulePressed() {
    if (!administratorRightsAvailable(updateButton()->text()))
        return;
    Alert alert;
    alert.message = QStringLiteral("Update schedule");
    alert.informative = QStringLiteral("Choose whether to update run time only, or edit monitored "
                                       "BIM sources and schedule together.");
    alert.buttons = {QStringLiteral("Time only"), QStringLiteral("Edit sources + schedule"),
                     QStringLiteral("Cancel")};
    const std::optional<int> choice = alerts().runModal(alert);
    if (choice == 0)
        scheduleFromApp(true);
    else if (choice == 1)
        updateScheduleFromExistingSources();
    else
        setStatus(status::cancelled);
}

// Time-only needs both machine files; without them this calls itself with false, and that call
// does not come back here.
void SetupWindowController::scheduleFromApp(bool timeOnly) {
    if (!logsVisible())
        toggleLogs();
    setStatus(status::running);
    appendOutput(QStringLiteral("→ Schedule ") +
                 (timeOnly ? QStringLiteral("update") : QStringLiteral("setup")) +
                 QLatin1Char('\n'));

    const Paths& p = paths();
    if (timeOnly) {
        if (!QFile::exists(p.machineConfigJson) || !QFile::exists(p.machineSettingsEnv)) {
            appendOutput(noScheduleFound);
            scheduleFromApp(false);
            return;
        }
        // A time-only update asks only for the schedule and hands the helper time arguments, with
        // no secrets and no handoff folder.
        const std::optional<ScheduleFields> schedule = promptScheduleFields();
        if (!schedule) {
            setStatus(status::cancelled);
            return;
        }
        runScheduleApplyPrivileged(
            timeOnlyHelperArguments(schedule->hour, schedule->minute, schedule->interval));
        return;
    }

    ChainOptions options;
    options.detailsText = QStringLiteral(
        "Client ID must be the ORBEL-provided 3 or 4 character code. Enter how many "
        "BIMcloud Basic, BIMcloud, and BIMcloud SaaS sources this Mac will monitor. "
        "Use Update schedule anytime to add or remove monitored sources without "
        "reinstalling the collector. Set any source count to 0 to retire all sources "
        "of that type.");
    // The current machine-wide sources prefill the chain, so an update can keep, change or retire
    // them.
    options.existing = loadMonitoredSources(p.machineConfigJson);
    options.askSchedule = true;
    options.tokenText = tokenText;
    const ChainOutcome outcome = gatherConfiguration(*this, options);
    // Missing details are checked before the configuration, so they are reported as a failure
    // rather than a cancel.
    if (outcome.detailsMissing) {
        reportFailure(*this, QStringLiteral("Missing client ID or monitored BIM server count.\n"));
        return;
    }
    if (!outcome.configuration) {
        setStatus(status::cancelled);
        return;
    }
    const GatheredConfiguration& gathered = *outcome.configuration;
    ScheduleRequest request = requestFor(gathered.client, gathered.sources, *gathered.schedule);
    // The gathered user, password and token replace the placeholders set by requestFor.
    request.user = gathered.user;
    request.password = gathered.password;
    request.token = gathered.token;
    applyFullRequest(*this, request);
}

// Needs both machine files and at least one saved source; otherwise it falls back to full schedule
// setup.
void SetupWindowController::updateScheduleFromExistingSources() {
    if (!logsVisible())
        toggleLogs();
    setStatus(status::running);
    appendOutput(QStringLiteral("→ Schedule edit\n"));

    const Paths& p = paths();
    if (!QFile::exists(p.machineConfigJson) || !QFile::exists(p.machineSettingsEnv)) {
        appendOutput(noScheduleFound);
        scheduleFromApp(false);
        return;
    }
    const QList<MonitoredSource> existing = loadMonitoredSources(p.machineConfigJson);
    if (existing.isEmpty()) {
        appendOutput(QStringLiteral(
            "No existing monitored sources found; switching to full schedule setup.\n"));
        scheduleFromApp(false);
        return;
    }
    // The saved client code is uppercased for the prefill and the entered one again below, so
    // "abc" is sent as "ABC".
    const QString savedClient =
        envValue(p.machineSettingsEnv, QStringLiteral("CLIENT_CODE")).value_or(QString()).toUpper();
    const std::optional<QStringList> details = promptManyFields(
        clientDetailsTitle,
        QStringLiteral("Edit monitored BIM sources directly in the next step. Add rows to include "
                       "new sources, remove rows to retire old ones."),
        {QStringLiteral("Client ID")}, QStringList{savedClient}, {});
    if (!details) {
        setStatus(status::cancelled);
        return;
    }
    const QString client = details->value(0).toUpper();
    // An empty client code fails the update rather than cancelling it.
    if (client.isEmpty()) {
        reportFailure(*this, QStringLiteral("Missing client ID.\n"));
        return;
    }

    // The source list editor: a two-line header over a plain-text editor.
    const int width = 760;
    // Frames are given from the bottom-left of a 360-high view: the header takes 316 to 358 and
    // the editor 0 to 310, leaving a six-point gap between them.
    const int height = 360;
    QWidget editor;
    editor.setFixedSize(width, height);
    auto* header = new QLabel(
        QStringLiteral("One source per line:\nsource_type|instance_label|url|port"), &editor);
    header->setGeometry(frameFromBottomLeft(0, 316, width, 42, height));
    header->setFont(systemFont(11));
    header->setWordWrap(true);
    useSecondaryColour(header);
    auto* text = new QPlainTextEdit(&editor);
    text->setGeometry(frameFromBottomLeft(0, 0, width, 310, height));
    text->setFont(monospacedFont(12));
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The editor starts with the current sources in the same one-line-per-source form it parses.
    text->setPlainText(sourceListText(existing));

    Alert alert;
    alert.message = QStringLiteral("Edit monitored BIM sources");
    alert.informative = QStringLiteral(
        "Existing source list loaded from this Mac. Edit lines to add/remove/update entries.");
    alert.accessory = &editor;
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    // Sources stay empty unless OK is pressed; parsing can also give none, having already shown
    // its own warning.
    std::optional<QList<MonitoredSource>> sources;
    if (alerts().runModal(alert) == 0)
        sources = parseSourceListText(text->toPlainText());
    // The checks run in order and stop at the first refusal: an empty list, a rejected summary,
    // then the reachability warnings, which are probed only when the summary was confirmed.
    if (!sources || sources->isEmpty() || !confirmSourceSummary(*sources) ||
        !confirmReachabilityWarnings(localReachabilityWarnings(*sources))) {
        setStatus(status::cancelled);
        return;
    }
    // The machine settings file supplies the saved user and keychain accounts for the secrets.
    applyScheduleWithSources(client, *sources, p.machineSettingsEnv);
}

namespace {

// The service user and password for an update: the saved user with the stored
// password, asked for when none is stored; both asked for without a saved
// user. False when cancelled.
bool updateCredentials(SetupWindowController& c, const SavedScheduleSettings& saved,
                       ScheduleRequest& request) {
    // Without a saved user both the user and the password are asked for; an empty saved user
    // counts as none.
    if (!saved.user || saved.user->isEmpty()) {
        const std::optional<SetupWindowController::Credentials> credentials =
            askServiceCredentials(c);
        if (!credentials)
            return false;
        request.user = credentials->username;
        request.password = credentials->password;
        return true;
    }
    request.user = *saved.user;
    std::optional<QString> stored;
    // The keychain is read only when the settings name an account; otherwise the password is asked
    // for.
    if (!saved.bimcloudAccount.isEmpty())
        stored = c.readStoredPassword(collectorKeychainService, saved.bimcloudAccount);
    if (stored) {
        request.password = *stored;
        c.appendOutput(QStringLiteral("Using stored password (ORBEL ZEVRA Collector).\n"));
        return true;
    }
    qCDebug(keychainTrace) << "no stored BIMcloud password for account" << saved.bimcloudAccount
                           << "; asking";
    const std::optional<QString> typed = askSecretOnce(
        c, credentialsPasswordPlaceholder,
        QStringLiteral("No stored BIMcloud password was found for this schedule. Enter "
                       "password for user ") +
            *saved.user + QLatin1Char('.'));
    // An empty password is treated the same as a cancel.
    if (!typed || typed->isEmpty())
        return false;
    request.password = *typed;
    return true;
}

// The collector token for an update: the stored one, else asked for. False when cancelled.
bool updateToken(SetupWindowController& c, const QString& tokenAccount, ScheduleRequest& request) {
    // A stored token is used without a prompt; otherwise one is asked for once, and an empty
    // answer counts as a cancel.
    if (const std::optional<QString> stored =
            c.readStoredPassword(ingestKeychainService, tokenAccount)) {
        request.token = *stored;
        c.appendOutput(QStringLiteral("Using stored password (ORBEL ZEVRA Ingest).\n"));
        return true;
    }
    qCDebug(keychainTrace) << "no stored collector token for account" << tokenAccount << "; asking";
    const std::optional<QString> typed = askSecretOnce(c, tokenPromptTitle, tokenText);
    if (!typed || typed->isEmpty())
        return false;
    request.token = *typed;
    return true;
}

} // namespace

// The schedule is asked first, then saved settings are read for this client; credentials are
// needed only with a local source, and with none the placeholders stay.
void SetupWindowController::applyScheduleWithSources(const QString& client,
                                                     const QList<MonitoredSource>& sources,
                                                     const QString& existingEnvPath) {
    const std::optional<ScheduleFields> schedule = promptScheduleFields();
    if (!schedule) {
        setStatus(status::cancelled);
        return;
    }
    const SavedScheduleSettings saved = savedScheduleSettings(existingEnvPath, client);
    ScheduleRequest request = requestFor(client, sources, *schedule);
    // Short-circuit order matters: when the credentials are cancelled the token is never read or
    // asked for.
    if ((hasLocalSource(sources) && !updateCredentials(*this, saved, request)) ||
        !updateToken(*this, saved.tokenAccount, request)) {
        setStatus(status::cancelled);
        return;
    }
    applyFullRequest(*this, request);
}
