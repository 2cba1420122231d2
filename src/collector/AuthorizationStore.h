#pragma once

#include "exec/SaasSignInItem.h"

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QUrl>

#include <optional>

struct Paths;
struct Tools;

// The refresh token of a SaaS tenant, kept between runs in a keychain through
// the product's keychain tool (`security`), so that later runs, scheduled ones
// included, sign in without a browser.
//
// The item: service "ORBEL ZEVRA SaaS Sign-in", account the tenant's origin
// (scheme, host and port as accountFor gives them: no path, no user name, no
// query). Neither holds anything secret; the token is the item's secret only.
//
// Where: the login keychain for a user's runs; the System keychain (the paths
// table's systemKeychain, root's alone) for root's, i.e. scheduled, runs.
//
// How the token travels: a store runs `security -i` and hands it the whole
// add-generic-password line on standard input, so the token is never in an
// argument list; a read runs `security find-generic-password ... -g` and takes
// the token from the "password: " line the tool prints on standard error
// (exec/SecurityPasswordLine.h: unlike -w's output, it cannot be mistaken for
// hex). A read or a removal names its keychain, the login keychain as
// login.keychain, so that a user's run never reaches the System keychain of
// the tool's search list. The tool's child gets the environment given here
// and nothing of the token. Nothing else the tool prints is kept, and no
// outcome text ever carries the token.
//
// Each call runs the tool to its end under a time limit (the tool may wait for
// the user to allow access to a keychain) and blocks for as long: call it
// before or after a source's network steps, never in their midst.
class AuthorizationStore {
  public:
    struct Outcome {
        enum class Status {
            Ok,       // kept, read or removed
            NotFound, // no authorisation kept for this tenant
            Failed,   // the tool failed, or the token cannot cross it; see reason
        };
        Status status = Status::Failed;
        QByteArray token; // read only: the refresh token
        QString reason;   // Failed only: what went wrong, never the token
    };

    // tool: the keychain tool's absolute path (run as given, no shell).
    // keychainPath: the keychain file to use, or none for the login keychain.
    // environment: the tool's whole environment, which the caller gives
    // without the variables that hold secrets (the configured password
    // variables), so that no other process's environment carries them.
    AuthorizationStore(QString tool, std::optional<QString> keychainPath,
                       const QProcessEnvironment& environment,
                       int timeLimitMs = kDefaultTimeLimitMs);

    // The store of a run: the System keychain when it runs as root, the login
    // keychain otherwise.
    static AuthorizationStore forRun(const Tools& tools, const Paths& paths, bool asRoot,
                                     const QProcessEnvironment& environment);

    Outcome read(const QUrl& tenant) const;
    Outcome keep(const QUrl& tenant, const QByteArray& refreshToken) const;
    Outcome remove(const QUrl& tenant) const;

    // The item's account for a tenant, and whether a token can be kept: as
    // exec/SaasSignInItem.h says, shared with the schedule setup.
    static QString accountFor(const QUrl& tenant);
    static bool isKeepableToken(const QByteArray& token);

    static const QString service;
    static constexpr int kDefaultTimeLimitMs = 20000;
    static constexpr qsizetype kMaxTokenBytes = kMaxSaasSignInTokenBytes;

  private:
    struct ToolRun;
    // Runs the tool; `output` is what it printed on standard error with
    // readErrors, on standard output otherwise (the other one is dropped).
    ToolRun run(const QStringList& arguments, const QByteArray& input,
                bool readErrors = false) const;
    // A lookup's or deletion's end: Ok, NotFound (the tool's 44) or Failed.
    static Outcome outcomeOf(const ToolRun& ran);
    QStringList keychainArgument() const;

    QString tool_;
    std::optional<QString> keychainPath_;
    QProcessEnvironment environment_;
    int timeLimitMs_;
};
