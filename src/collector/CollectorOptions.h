#pragma once

#include <QString>
#include <QStringList>

// The collector's command line:
//   CONFIG [--with-head] [--debug-dir DIR] [--ca-file FILE] [--spool-dir DIR]
//          [--timeout SECONDS] [--retries N] [--retry-delay SECONDS] [--parallel N]
//          [--deadline SECONDS] [--delivery-timeout SECONDS] [--signin-wait SECONDS]
//          [--dry-run] [--print] [--run-record FILE]
struct CollectorOptions {
    QString configPath;
    bool withHead = false;
    QString debugDir; // empty: no discovery debug files
    QString caFile;   // empty: trusted-ca.pem beside the configuration, when present
    QString spoolDir; // empty: the spool folder of this user (collectorSpoolDir)
    int stepTimeoutMs = 10000;
    int retries = 3;
    int retryDelayMs = 2000;
    int parallel = 8;
    int deadlineMs = 600000;       // the whole run
    int deliveryTimeoutMs = 60000; // the whole delivery phase, within the run's deadline
    int signinWaitMs = 300000;     // how long a sign-in in the browser is waited for
    bool dryRun = false;           // audit and print the document; send and spool nothing
    bool print = false;            // print the document, then deliver it
    QString runRecord;             // empty: the run leaves no record (RunRecord.h)
    bool help = false;
    bool version = false;
};

struct ParsedOptions {
    CollectorOptions options;
    QString error; // empty when the command line is usable
};

// Parses the arguments that follow the program name.
ParsedOptions parseCollectorOptions(const QStringList& args);

// The --help text, exit statuses included.
QString collectorHelpText();
