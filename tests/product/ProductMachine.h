#pragma once

#include "support/TempDirs.h"
#include "support/ToolRun.h"

#include <QStringList>

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <tuple>

// Writes a secret as the application hands it to the helper: a file created
// afresh (O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600) holding exactly its bytes, in
// FOLDER. Returns the file's path, empty when it could not be written.
QString writeSecretFile(const QString& folder, const QString& name, const QByteArray& bytes);
// A new folder only its owner can enter (mkdtemp, mode 0700) for secret files,
// below a temporary folder of this test program.
QString newSecretFolder();

// The full command line of the schedule helper, with values a shell would
// mangle at every turn if any layer quoted them wrongly.
struct HelperOptions {
    QString hour = QStringLiteral("8");
    QString minute = QStringLiteral("15");
    QString interval = QStringLiteral("24");
    QString user = QStringLiteral("svc user$1");
    QString password = QStringLiteral("pa'ss \"word\" \\ $HOME `id` & <x> %s \\\"");
    QString clientCode = QStringLiteral("ACME");
    QString sourcesBase64;
    QString token = QStringLiteral("tok'en $PATH \"x\"\\");
    QString endpoint = QStringLiteral("https://portal.orbel.example/wp-json/orbel-zevra/v1/audits");
    // How the secrets are handed over: in files, as the application does, or
    // on the command line, as an administrator may by hand.
    bool secretsInFiles = true;

    // The command line; with secretsInFiles, the secrets are written afresh
    // into a new folder of newSecretFolder() at each call.
    QStringList arguments() const;
    // The command line naming the given secret files.
    QStringList arguments(const QString& passwordFile, const QString& tokenFile) const;
};

// How a machine runs the product's scripts.
struct MachineSetup {
    // The scheduler the scripts use (and count as running unless a run says
    // otherwise with ORBEL_ZEVRA_SCHEDULER_RUNNING); empty: the machine's own,
    // checked on the machine.
    QString scheduler = QStringLiteral("systemd");
    QString bashCompat; // BASH_COMPAT of the scripts' bash; empty: bash's own level
    QString rootFolder = QStringLiteral("root"); // the folder that stands for "/"
};

// A stand-in machine on which the product's schedule helper and uninstall
// script run with ORBEL_ZEVRA_ROOT, the built configuration tool and the
// keychain stand-in, and a chosen scheduler. The scripts run are the machine's
// test copies; the files themselves are the installed form.
class ProductMachine {
  public:
    explicit ProductMachine(MachineSetup setup = {});
    explicit ProductMachine(const QString& scheduler, const QString& bashCompat = QString());

    // The environment in which the product's scripts see the test root.
    QProcessEnvironment environment() const;

    ToolRun applySchedule(const QStringList& arguments) const;
    ToolRun uninstall(const QStringList& arguments = {}) const;
    ToolRun security(const QStringList& arguments, const QByteArray& input = QByteArray()) const;
    // Runs SCRIPT with bash in the machine's environment with EXTRA added.
    ToolRun runScript(const QString& script, const QStringList& arguments,
                      const QProcessEnvironment& extra = QProcessEnvironment()) const;

    // The test copies of the two scripts (test hooks on).
    QString helperScript() const { return helperScript_; }
    QString uninstallScript() const { return uninstallScript_; }

    // The secret of an item of the System keychain below the root, or nothing.
    std::optional<QByteArray> systemSecret(const QString& account, const QString& service) const;

    // Every file and folder below the root, as paths relative to it.
    QStringList entries() const;
    QString root() const { return machine.root(); }
    QString underRoot(const QString& absolute) const { return paths.underRoot(absolute); }

  private:
    MachineSetup setup_;

  public:
    TempMachine machine;
    Paths paths;

  private:
    QString helperScript_;
    QString uninstallScript_;
};

QString helperTemplatePath();
QString uninstallScriptPath();

// The bash compatibility levels the product's scripts are tested at: bash's
// own, and those of bash 3.2 (macOS's /bin/bash) and 4.2.
inline const char* const kBashCompatLevels[] = {"", "32", "42"};

// A case of a table test run at each of those levels, and its test name
// ("native_case3", "32_case0").
using BashCompatCase = std::tuple<const char*, size_t>;
std::string bashCompatCaseName(const ::testing::TestParamInfo<BashCompatCase>& info);
