/*
 * Gathers a full configuration by running the setup dialogs one after another on a
 * SetupWindowController. gatherSources covers the introduction, client details, sources form,
 * summary and reachability warning. gatherSecrets then fills in the schedule, credentials and
 * token on the same GatheredConfiguration. Every prompt is modal, so each step has its answer
 * before the next begins, and any cancel ends the chain with no configuration.
 */
#include "flows/ConfigurationChain.h"

#include "prompts/PromptTexts.h"
#include "schedule/ScheduleArguments.h"
#include "sources/SourceRules.h"
#include "sources/SourceSettings.h"

namespace {

using Outcome = ChainOutcome;

// The client and the sources, up to and with the reachability warning.
Outcome gatherSources(SetupWindowController& c, const ChainOptions& options) {
    // Declining the introduction gives an empty outcome: no configuration and detailsMissing
    // false, which the caller reads as a plain cancel.
    if (!c.confirmSetupIntro())
        return {};
    const std::optional<QStringList> details =
        c.promptManyFields(clientDetailsTitle, options.detailsText, clientDetailsPlaceholders,
                           clientDetailsFromSources(options.existing), {});
    if (!details)
        return {};
    GatheredConfiguration gathered;
    // value(0) yields an empty string when there are no details, so the empty check below also
    // covers that case.
    gathered.client = details->value(0).toUpper();
    const QList<SourcePromptSpec> specs = sourcePromptSpecsFromDetails(*details);
    // Told apart from a cancel by detailsMissing being true, so the caller can say the details
    // were incomplete.
    if (gathered.client.isEmpty() || specs.isEmpty())
        return {std::nullopt, true};
    std::optional<QList<MonitoredSource>> sources =
        c.promptMonitoredSources(specs, options.existing);
    // Short-circuit order matters: the reachability warnings are only computed and shown once the
    // summary is confirmed. An empty sources list or "Go back" ends the chain like a cancel.
    if (!sources || sources->isEmpty() || !c.confirmSourceSummary(*sources) ||
        !c.confirmReachabilityWarnings(c.localReachabilityWarnings(*sources)))
        return {};
    gathered.sources = std::move(*sources);
    return {std::move(gathered), false};
}

// The schedule when asked for, the credentials and the token; false when cancelled.
bool gatherSecrets(SetupWindowController& c, const ChainOptions& options,
                   GatheredConfiguration& gathered) {
    if (options.askSchedule) {
        gathered.schedule = c.promptScheduleFields();
        if (!gathered.schedule)
            return false;
    }
    // The placeholders stay in place unless a local source makes the credentials prompt necessary.
    gathered.user = noLocalSourceUser;
    gathered.password = noLocalSourcePassword;
    if (hasLocalSource(gathered.sources)) {
        const std::optional<SetupWindowController::Credentials> credentials =
            askServiceCredentials(c);
        if (!credentials)
            return false;
        gathered.user = credentials->username;
        gathered.password = credentials->password;
    }
    const std::optional<QString> token = askSecretOnce(c, tokenPromptTitle, options.tokenText);
    // An empty token counts as cancelled, the same as pressing Cancel.
    if (!token || token->isEmpty())
        return false;
    gathered.token = *token;
    return true;
}

} // namespace

ChainOutcome gatherConfiguration(SetupWindowController& c, const ChainOptions& options) {
    Outcome outcome = gatherSources(c, options);
    // Secrets are asked for only when sources were gathered; a cancel there drops the
    // configuration but leaves detailsMissing false.
    if (outcome.configuration && !gatherSecrets(c, options, *outcome.configuration))
        outcome.configuration.reset();
    return outcome;
}

std::optional<QString> askSecretOnce(SetupWindowController& c, const QString& title,
                                     const QString& text) {
    std::optional<QString> answer;
    // promptPassword calls its completion before returning, so the answer captured by reference is
    // set by the time it is returned.
    c.promptPassword(title, text,
                     [&answer](std::optional<QString> value) { answer = std::move(value); });
    return answer;
}

std::optional<SetupWindowController::Credentials> askServiceCredentials(SetupWindowController& c) {
    return c.promptCredentialFields(credentialsTitle, credentialsUserPlaceholder,
                                    credentialsPasswordPlaceholder, credentialsNote);
}
