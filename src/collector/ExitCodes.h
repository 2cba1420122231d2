#pragma once

// The collector's exit statuses. Each failure that an administrator must act
// on differently has its own number; --help lists them.
enum CollectorExit : int {
    ExitDelivered = 0,     // the audit (and any spooled audit) reached the ingest endpoint
    ExitInternal = 1,      // an unexpected failure inside the collector
    ExitUsage = 2,         // bad command line or configuration file
    ExitMissingSecret = 3, // the token variable is unset, empty or not a token
    ExitSpooled = 4,       // delivery failed; the audit is kept in the spool folder
    ExitTokenRefused = 5,  // the ingest endpoint refused the token (401/403); audit spooled
    ExitLost = 6,          // delivery failed and the spool folder could not keep the audit
};
