// "Setup scheduled" and "Update schedule": gather a configuration in dialogs
// and hand it to the schedule helper, which runs with administrator rights.
#include "app/FailureReport.h"
#include "app/SetupWindowController.h"
#include "app/StatusTexts.h"
#include "app/TraceCategories.h"
#include "config/CollectorConfig.h"
#include "config/SavedSettings.h"
#include "dialogs/AccessoryViews.h"
#include "dialogs/PromptTexts.h"
#include "exec/KeychainCommands.h"
#include "schedule/ScheduleArguments.h"
#include "sources/SourceListText.h"
#include "sources/SourceRules.h"
#include "sources/SourceSettings.h"

#include <QFile>
#include <QLabel>
#include <QPlainTextEdit>
#include <QWidget>

namespace {

const QString tokenText = QStringLiteral(
    "Paste the ORBEL-issued collector token. It is stored in the System Keychain and used to "
    "submit audit data to ORBEL over HTTPS.");
const QString noScheduleFound =
    QStringLiteral("No existing scheduled config found; switching to full schedule setup.\n");

std::optional<QString> askOnce(SetupWindowController& c, const QString& title,
                               const QString& text) {
    std::optional<QString> answer;
    c.promptPassword(title, text,
                     [&answer](std::optional<QString> value) { answer = std::move(value); });
    return answer;
}

// Asks for the service user and password of the local sources; false when cancelled.
bool askCredentials(SetupWindowController& c, ScheduleRequest& request) {
    const std::optional<SetupWindowController::Credentials> credentials =
        c.promptCredentialFields(credentialsTitle, credentialsUserPlaceholder,
                                 credentialsPasswordPlaceholder, credentialsNote);
    if (!credentials)
        return false;
    request.user = credentials->username;
    request.password = credentials->password;
    return true;
}

} // namespace

void SetupWindowController::updateSchedulePressed() {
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
        const std::optional<ScheduleFields> schedule = promptScheduleFields();
        if (!schedule) {
            setStatus(status::cancelled);
            return;
        }
        runScheduleApplyPrivileged(
            timeOnlyHelperArguments(schedule->hour, schedule->minute, schedule->interval));
        return;
    }

    if (!confirmSetupIntro()) {
        setStatus(status::cancelled);
        return;
    }
    const QList<MonitoredSource> existing = loadMonitoredSources(p.machineConfigJson);
    int basic = 0, local = 0, saas = 0;
    for (const MonitoredSource& s : existing) {
        basic += s.sourceType == kBimcloudBasic;
        local += s.sourceType == kBimcloudLocal;
        saas += s.sourceType == kBimcloudSaas;
    }
    std::optional<QStringList> initial;
    if (!existing.isEmpty())
        initial = QStringList{QString(), QString::number(basic), QString::number(local),
                              QString::number(saas)};
    const std::optional<QStringList> details = promptManyFields(
        clientDetailsTitle,
        QStringLiteral(
            "Client ID must be the ORBEL-provided 3 or 4 character code. Enter how many "
            "BIMcloud Basic, BIMcloud, and BIMcloud SaaS sources this Mac will monitor. "
            "Use Update schedule anytime to add or remove monitored sources without "
            "reinstalling the collector. Set any source count to 0 to retire all sources "
            "of that type."),
        clientDetailsPlaceholders, initial, {});
    if (!details) {
        setStatus(status::cancelled);
        return;
    }
    const QString client = details->value(0).toUpper();
    const QList<SourcePromptSpec> specs = sourcePromptSpecsFromDetails(*details);
    if (client.isEmpty() || specs.isEmpty()) {
        reportFailure(*this, QStringLiteral("Missing client ID or monitored BIM server count.\n"));
        return;
    }
    const std::optional<QList<MonitoredSource>> sources = promptMonitoredSources(specs, existing);
    if (!sources || !confirmSourceSummary(*sources) ||
        !confirmReachabilityWarnings(localReachabilityWarnings(*sources))) {
        setStatus(status::cancelled);
        return;
    }
    const bool needsCredentials = hasLocalSource(*sources);
    ScheduleRequest request;
    request.sourcesBase64 = sourceListBase64(*sources);
    const std::optional<ScheduleFields> schedule = promptScheduleFields();
    if (!schedule) {
        setStatus(status::cancelled);
        return;
    }
    request.user = noLocalSourceUser;
    request.password = noLocalSourcePassword;
    if (needsCredentials && !askCredentials(*this, request)) {
        setStatus(status::cancelled);
        return;
    }
    const std::optional<QString> token = askOnce(*this, tokenPromptTitle, tokenText);
    if (!token || token->isEmpty()) {
        setStatus(status::cancelled);
        return;
    }
    request.hour = schedule->hour;
    request.minute = schedule->minute;
    request.interval = schedule->interval;
    request.clientCode = client;
    request.token = *token;
    request.ingestEndpoint = defaultIngestEndpoint;
    runScheduleApplyPrivileged(fullHelperArguments(request));
}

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
    if (client.isEmpty()) {
        reportFailure(*this, QStringLiteral("Missing client ID.\n"));
        return;
    }

    // The source list editor: a two-line header over a plain-text editor.
    const int width = 760;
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
    text->setPlainText(sourceListText(existing));

    Alert alert;
    alert.message = QStringLiteral("Edit monitored BIM sources");
    alert.informative = QStringLiteral(
        "Existing source list loaded from this Mac. Edit lines to add/remove/update entries.");
    alert.accessory = &editor;
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    std::optional<QList<MonitoredSource>> sources;
    if (alerts().runModal(alert) == 0)
        sources = parseSourceListText(text->toPlainText());
    if (!sources || sources->isEmpty() || !confirmSourceSummary(*sources) ||
        !confirmReachabilityWarnings(localReachabilityWarnings(*sources))) {
        setStatus(status::cancelled);
        return;
    }
    applyScheduleWithSources(client, *sources, p.machineSettingsEnv);
}

void SetupWindowController::applyScheduleWithSources(const QString& client,
                                                     const QList<MonitoredSource>& sources,
                                                     const QString& existingEnvPath) {
    const bool needsCredentials = hasLocalSource(sources);
    ScheduleRequest request;
    request.sourcesBase64 = sourceListBase64(sources);
    const std::optional<ScheduleFields> schedule = promptScheduleFields();
    if (!schedule) {
        setStatus(status::cancelled);
        return;
    }
    auto savedValue = [&existingEnvPath](const char* key) -> std::optional<QString> {
        const std::optional<QString> value = envValue(existingEnvPath, QLatin1String(key));
        return value ? std::optional<QString>(value->trimmed()) : std::nullopt;
    };
    const std::optional<QString> savedUser = savedValue("BIMCLOUD_USER");
    const std::optional<QString> bimcloudAccount = savedValue("BIMCLOUD_KEYCHAIN_ACCOUNT");
    const std::optional<QString> tokenAccountSaved = savedValue("COLLECTOR_KEYCHAIN_ACCOUNT");

    request.user = noLocalSourceUser;
    request.password = noLocalSourcePassword;
    if (needsCredentials) {
        if (!savedUser || savedUser->isEmpty()) {
            if (!askCredentials(*this, request)) {
                setStatus(status::cancelled);
                return;
            }
        } else {
            request.user = *savedUser;
            std::optional<QString> stored;
            if (bimcloudAccount && !bimcloudAccount->isEmpty())
                stored = readStoredPassword(collectorKeychainService, *bimcloudAccount);
            if (stored) {
                request.password = *stored;
                appendOutput(QStringLiteral("Using stored password (ORBEL ZEVRA Collector).\n"));
            } else {
                qCDebug(keychainTrace) << "no stored BIMcloud password for account"
                                       << bimcloudAccount.value_or(QString()) << "; asking";
                const std::optional<QString> typed = askOnce(
                    *this, credentialsPasswordPlaceholder,
                    QStringLiteral("No stored BIMcloud password was found for this schedule. Enter "
                                   "password for user ") +
                        *savedUser + QLatin1Char('.'));
                if (!typed || typed->isEmpty()) {
                    setStatus(status::cancelled);
                    return;
                }
                request.password = *typed;
            }
        }
    }

    const QString tokenAccount = tokenAccountSaved && !tokenAccountSaved->isEmpty()
                                     ? *tokenAccountSaved
                                     : collectorKeychainAccount(client);
    if (const std::optional<QString> stored =
            readStoredPassword(ingestKeychainService, tokenAccount)) {
        request.token = *stored;
        appendOutput(QStringLiteral("Using stored password (ORBEL ZEVRA Ingest).\n"));
    } else {
        qCDebug(keychainTrace) << "no stored collector token for account" << tokenAccount
                               << "; asking";
        const std::optional<QString> typed = askOnce(*this, tokenPromptTitle, tokenText);
        if (!typed || typed->isEmpty()) {
            setStatus(status::cancelled);
            return;
        }
        request.token = *typed;
    }
    request.hour = schedule->hour;
    request.minute = schedule->minute;
    request.interval = schedule->interval;
    request.clientCode = client;
    request.ingestEndpoint = defaultIngestEndpoint;
    runScheduleApplyPrivileged(fullHelperArguments(request));
}
