/*
 * Turns the collector's arguments into CollectorOptions in two passes. firstUnusable scans the raw
 * words against the option table to find where the command line stops being usable, and
 * QCommandLineParser parses only the words before that point. takeOptions then applies the parsed
 * options in their given order, turning seconds into milliseconds and checking each range. The
 * first problem in argument order becomes ParsedOptions::error, and the rules across options (a
 * configuration file, --dry-run without --run-record, deadline above delivery timeout) are checked
 * last. collectorHelpText fills the exit statuses into the usage text.
 */
#include "collector/CollectorOptions.h"

#include "collector/ExitCodes.h"

#include <QCommandLineParser>
#include <QHash>

#include <cmath>

namespace {

// Seconds as a decimal number, returned in milliseconds; -1 when not one.
int parseSeconds(const QString& text, double min, double max) {
    // Text that is not a number is rejected, and so are infinities and NaN (isfinite filters
    // them), before the inclusive range check.
    bool ok = false;
    const double seconds = text.toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < min || seconds > max)
        return -1;
    // Rounded to the nearest millisecond: "2.5" gives 2500, and "0.0004" under a minimum of 0
    // gives 0.
    return int(std::lround(seconds * 1000));
}

// Whole numbers only: "3" passes, while "3.0" fails the conversion and yields -1, as does any
// value outside [min, max].
int parseCount(const QString& text, int min, int max) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n >= min && n <= max ? n : -1;
}

QCommandLineOption flag(const QStringList& names) {
    // A flag may carry several names, such as h and help; it takes no value.
    return QCommandLineOption(names);
}

QCommandLineOption valued(const QString& name, const QString& valueName) {
    // The description is empty; the value name alone is what marks the option as taking a value,
    // which firstUnusable checks.
    return QCommandLineOption(name, QString(), valueName);
}

// Every option; those with a value name take a value.
const QList<QCommandLineOption>& collectorOptions() {
    // Built once; optionWrittenAs returns pointers into this function-local static list, which
    // lives until the program ends.
    static const QList<QCommandLineOption> options = {
        flag({QStringLiteral("h"), QStringLiteral("help")}),
        flag({QStringLiteral("version")}),
        flag({QStringLiteral("with-head")}),
        flag({QStringLiteral("dry-run")}),
        flag({QStringLiteral("print")}),
        valued(QStringLiteral("debug-dir"), QStringLiteral("DIR")),
        valued(QStringLiteral("ca-file"), QStringLiteral("FILE")),
        valued(QStringLiteral("spool-dir"), QStringLiteral("DIR")),
        valued(QStringLiteral("timeout"), QStringLiteral("SECONDS")),
        valued(QStringLiteral("retries"), QStringLiteral("N")),
        valued(QStringLiteral("retry-delay"), QStringLiteral("SECONDS")),
        valued(QStringLiteral("parallel"), QStringLiteral("N")),
        valued(QStringLiteral("deadline"), QStringLiteral("SECONDS")),
        valued(QStringLiteral("delivery-timeout"), QStringLiteral("SECONDS")),
        valued(QStringLiteral("signin-wait"), QStringLiteral("SECONDS")),
        valued(QStringLiteral("run-record"), QStringLiteral("FILE")),
    };
    return options;
}

// An option name as it is written on the command line: "-h", "--print".
QString written(const QString& name) {
    // One-letter names get a single dash and longer ones two: "h" gives "-h", "timeout" gives
    // "--timeout".
    return (name.size() == 1 ? QStringLiteral("-") : QStringLiteral("--")) + name;
}

// The option an argument spells out whole, or nullptr.
const QCommandLineOption* optionWrittenAs(const QString& arg) {
    // Exact match only, so "--timeout=5" or "-print" matches nothing here and is then reported as
    // an unknown option.
    for (const QCommandLineOption& option : collectorOptions())
        for (const QString& name : option.names())
            if (written(name) == arg)
                return &option;
    return nullptr;
}

// Where the command line stops being one: the index of the first argument
// that is an unknown option, an option without its value or a second
// configuration file, and why; args.size() when there is none.
// QCommandLineParser would take some of them ("--timeout=5", "-print", "--",
// an empty value) and words the rest its own way, so they are found here, in
// order, and it parses only what comes before the first.
qsizetype firstUnusable(const QStringList& args, QString* why) {
    // Set by the first non-empty word that is not an option; after that, any non-option word,
    // empty or not, counts as a second configuration file.
    bool haveConfig = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (const QCommandLineOption* option = optionWrittenAs(arg)) {
            // A flag uses up only its own word.
            if (option->valueName().isEmpty())
                continue;
            // The value is the next word, whatever it starts with: in "--debug-dir --print" the
            // word "--print" becomes the directory. An empty next word counts as missing.
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty()) {
                *why = arg + QStringLiteral(" needs a value");
                return i;
            }
            // Skips the value word so it is read neither as an option nor as a configuration file.
            ++i;
        } else if (arg.startsWith(QLatin1Char('-')) && arg.size() > 1) {
            *why = QStringLiteral("unknown option ") + arg;
            // This branch covers "--", "--name=value" and misspelt names; a lone "-" has size 1
            // and is treated as a word.
            return i;
        } else if (haveConfig) {
            *why = QStringLiteral("only one configuration file can be given");
            return i;
        } else {
            haveConfig = !arg.isEmpty(); // an empty word names no file
        }
    }
    // No problem found: the parser gets every word.
    return args.size();
}

// Sets a flag option; false when the name is not one.
bool setFlag(const QString& name, CollectorOptions& o) {
    // Both spellings of help are matched because the parser reports each option by the name it was
    // written with.
    if (name == QLatin1String("help") || name == QLatin1String("h"))
        o.help = true;
    else if (name == QLatin1String("version"))
        o.version = true;
    else if (name == QLatin1String("with-head"))
        o.withHead = true;
    else if (name == QLatin1String("dry-run"))
        o.dryRun = true;
    else if (name == QLatin1String("print"))
        o.print = true;
    else
        return false;
    return true;
}

// Stores a parsed number (-1 when the value was not usable); the reason when it was not.
QString setNumber(int& field, int parsed, const QString& unusable) {
    // The field is overwritten even when the value is rejected; the returned reason is what
    // reports the failure.
    field = parsed;
    return parsed < 0 ? unusable : QString();
}

// Sets an option that takes a value; the reason when the value is not usable, else "".
QString setValue(const QString& name, const QString& value, CollectorOptions& o) {
    // Path values are stored as given, without checks. Only the numeric options can fail, and the
    // last else can only be parallel, the one value option left in the table.
    if (name == QLatin1String("debug-dir"))
        o.debugDir = value;
    else if (name == QLatin1String("ca-file"))
        o.caFile = value;
    else if (name == QLatin1String("spool-dir"))
        o.spoolDir = value;
    else if (name == QLatin1String("run-record"))
        o.runRecord = value;
    else if (name == QLatin1String("timeout"))
        return setNumber(o.stepTimeoutMs, parseSeconds(value, 0.05, 600),
                         QStringLiteral("--timeout needs seconds between 0.05 and 600"));
    else if (name == QLatin1String("retry-delay"))
        return setNumber(o.retryDelayMs, parseSeconds(value, 0, 600),
                         QStringLiteral("--retry-delay needs seconds between 0 and 600"));
    else if (name == QLatin1String("deadline"))
        return setNumber(o.deadlineMs, parseSeconds(value, 0.2, 86400),
                         QStringLiteral("--deadline needs seconds between 0.2 and 86400"));
    else if (name == QLatin1String("delivery-timeout"))
        return setNumber(o.deliveryTimeoutMs, parseSeconds(value, 0.1, 3600),
                         QStringLiteral("--delivery-timeout needs seconds between 0.1 and 3600"));
    else if (name == QLatin1String("signin-wait"))
        return setNumber(o.signinWaitMs, parseSeconds(value, 1, 1800),
                         QStringLiteral("--signin-wait needs seconds between 1 and 1800"));
    else if (name == QLatin1String("retries"))
        return setNumber(o.retries, parseCount(value, 0, 10),
                         QStringLiteral("--retries needs a number from 0 to 10"));
    else
        return setNumber(o.parallel, parseCount(value, 1, 64),
                         QStringLiteral("--parallel needs a number from 1 to 64"));
    // Reached only by the four path options.
    return QString();
}

// The options in the order they were given, each with its value: the first
// unusable value is the one reported, and no option after it is taken.
QString takeOptions(const QCommandLineParser& parser, CollectorOptions& o) {
    // Counts how many values of each option have been used. A repeated option appears once per
    // occurrence in optionNames, and its k-th occurrence takes values(name)[k]. With "--retries 2
    // --retries 5", retries ends at 5.
    QHash<QString, qsizetype> taken;
    for (const QString& name : parser.optionNames()) {
        if (setFlag(name, o))
            continue;
        // An unusable value ends the loop at once, so no option written after it is applied.
        if (QString why = setValue(name, parser.values(name).value(taken[name]++), o);
            !why.isEmpty())
            return why;
    }
    return QString();
}

} // namespace

ParsedOptions parseCollectorOptions(const QStringList& args) {
    ParsedOptions parsed;
    CollectorOptions& o = parsed.options;
    // Returns a copy of parsed with the reason set; the options taken before the failure stay in
    // it.
    auto fail = [&](const QString& why) {
        parsed.error = why;
        return parsed;
    };
    QString unusable;
    // The scan runs first; the parser then gets only the words before the first unusable one.
    const qsizetype usable = firstUnusable(args, &unusable);

    QCommandLineParser parser;
    // In this mode a single-dash word is looked up as one long name instead of as a cluster of
    // one-letter options.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // The parser treats its first word as the program name, hence the empty word put in front of
    // the arguments below.
    parser.addOptions(collectorOptions());
    // Everything before the first unusable argument parses.
    if (!parser.parse(QStringList{QString()} + args.mid(0, usable)))
        return fail(parser.errorText());
    // Options are applied before the scan's reason is reported, so a bad value written before the
    // unusable word wins: "--parallel 0 --bogus" reports --parallel.
    if (const QString why = takeOptions(parser, o); !why.isEmpty())
        return fail(why);
    if (!unusable.isEmpty())
        return fail(unusable);
    // Empty words before it name no file; there is no word after it.
    const QStringList words = parser.positionalArguments();
    // After the cut, at most one non-empty word is positional. Taking the last word skips leading
    // empty ones: "" followed by "a.json" gives "a.json".
    o.configPath = words.isEmpty() ? QString() : words.last();

    // --help and --version work without a configuration file.
    if (o.configPath.isEmpty() && !o.help && !o.version)
        return fail(QStringLiteral("the configuration file is missing"));
    if (o.dryRun && !o.runRecord.isEmpty())
        return fail(
            QStringLiteral("--dry-run leaves no record: --run-record cannot be given with it"));
    // CollectorRun arms its checks timer at deadline minus delivery timeout, and this keeps that
    // positive. For example, --deadline 30 with the default 60 s delivery timeout is refused here.
    if (o.deadlineMs <= o.deliveryTimeoutMs)
        return fail(
            QStringLiteral("--deadline (%1 s) must be longer than --delivery-timeout (%2 s)")
                .arg(o.deadlineMs / 1000.0)
                .arg(o.deliveryTimeoutMs / 1000.0));
    return parsed;
}

QString collectorHelpText() {
    // The %1 to %7 placeholders are filled in order by the seven exit statuses passed below.
    return QStringLiteral(
               "usage: ORBEL-ZEVRA-Collector-FULL CONFIG [options]\n"
               "\n"
               "Audits every monitored source listed in CONFIG (full-config.json) from this\n"
               "machine: DNS, TCP connection, TLS certificate and the HTTP answer of the base\n"
               "URL. Then it signs in to the manager API of each local source (bimcloud_basic,\n"
               "bimcloud_local) with its user name and the password from the variable that\n"
               "\"password_env\" names, sent only to that manager's token endpoint (no\n"
               "sign-in when the variable is empty or \"-\"), and to each BIMcloud SaaS\n"
               "tenant with the authorisation kept from an earlier sign-in or, with\n"
               "--with-head, in the browser; it records the service user, the resources by\n"
               "type, the newest change and the server modules with whether this machine\n"
               "reaches them. A tenant without a valid authorisation in a run without\n"
               "--with-head is recorded as \"signin_needed\". The audit is sent to the\n"
               "configuration's ingest endpoint (HTTPS only) with the token from the\n"
               "variable that \"token_env\" names.\n"
               "Audits that cannot be delivered are kept in a spool folder and sent first\n"
               "on the next run.\n"
               "\n"
               "options:\n"
               "  --with-head            a person is at the machine (Run now): a BIMcloud SaaS\n"
               "                         tenant without a valid kept authorisation is signed\n"
               "                         in to in the browser, and the authorisation is kept\n"
               "                         in the keychain for later runs (root's runs: the\n"
               "                         System keychain); without it no browser is opened\n"
               "  --signin-wait SECONDS  how long the sign-in in the browser is waited for (300)\n"
               "  --debug-dir DIR        write the HTTP and manager API exchanges of BIMcloud\n"
               "                         SaaS sources to DIR (request lines, statuses, times,\n"
               "                         response headers and shapes; no secrets, no queries)\n"
               "  --ca-file FILE         also trust the certificate authorities in FILE (PEM),\n"
               "                         for sources and the ingest endpoint; default:\n"
               "                         trusted-ca.pem beside CONFIG, when that file exists\n"
               "  --spool-dir DIR        keep undelivered audits in DIR; default: the machine's\n"
               "                         spool folder when run as root, else the user's\n"
               "  --timeout SECONDS      limit of each check step, manager API call and\n"
               "                         delivery attempt (10)\n"
               "  --retries N            delivery retries after a network error, 5xx, 408 or\n"
               "                         429 (3); a Retry-After of up to 60 s is honoured;\n"
               "                         manager API retries after a network error or 503\n"
               "  --retry-delay SECONDS  first wait before a retry, doubled each time (2)\n"
               "  --parallel N           sources checked at the same time (8)\n"
               "  --deadline SECONDS     limit of the whole run (600); the checks end by the\n"
               "                         deadline less the delivery timeout, sources not\n"
               "                         finished by then are recorded as \"timeout\"\n"
               "  --delivery-timeout SECONDS\n"
               "                         limit of the whole delivery, spooled audits, retries\n"
               "                         and pauses included (60); then the audit is spooled\n"
               "  --dry-run              audit and print the audit document on standard output;\n"
               "                         send nothing, spool nothing, no token needed\n"
               "  --print                print the audit document on standard output, then\n"
               "                         deliver it as usual\n"
               "  --run-record FILE      at the end, write the run's record to FILE (JSON, mode\n"
               "                         0644, replaced at once): start and end in UTC, exit\n"
               "                         status and its meaning, delivered, spooled or lost,\n"
               "                         the audit's id and the sources per result class; no\n"
               "                         secrets, URLs or source names\n"
               "  --help, --version\n"
               "\n"
               "exit status:\n"
               "  %1  the audit was delivered (with any spooled audits)\n"
               "  %2  unexpected internal failure\n"
               "  %3  bad command line or configuration file\n"
               "  %4  the token variable is missing, empty or holds no valid token\n"
               "  %5  delivery failed; the audit is kept in the spool folder\n"
               "  %6  the ingest endpoint refused the token (401/403); the audit is spooled\n"
               "  %7  delivery failed and the audit could not be kept in the spool folder:\n"
               "     it is lost (the ERROR line says why)\n"
               "\n"
               "A run stopped by SIGTERM, SIGINT or SIGHUP spools what it audited, prints its\n"
               "summary line and ends by that signal.\n"
               "\n"
               "The sources are always checked directly from this machine. The delivery\n"
               "goes through the proxy of https_proxy (or all_proxy) unless no_proxy names\n"
               "the endpoint's host; http:// (CONNECT), socks5:// and socks5h:// proxies.")
        .arg(ExitDelivered)
        .arg(ExitInternal)
        .arg(ExitUsage)
        .arg(ExitMissingSecret)
        .arg(ExitSpooled)
        .arg(ExitTokenRefused)
        .arg(ExitLost);
}
