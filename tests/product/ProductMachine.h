#pragma once

#include "ToolRun.h"
#include "support/TempDirs.h"

#include <QStringList>

#include <optional>

// The full command line of the schedule helper, with values a shell would
// mangle at every turn if any layer quoted them wrongly.
struct HelperOptions {
    QString hour = QStringLiteral("8");
    QString minute = QStringLiteral("15");
    QString interval = QStringLiteral("24");
    QString user = QStringLiteral("svc user$1");
    QString password = QStringLiteral("pa'ss \"word\" \\ $HOME `id`\nsecond line\n");
    QString clientCode = QStringLiteral("ACME");
    QString sourcesBase64;
    QString token = QStringLiteral("tok'en $PATH \"x\"\\");
    QString endpoint = QStringLiteral("https://portal.orbel.example/wp-json/orbel-zevra/v1/audits");

    QStringList arguments() const;
};

// A throw-away machine on which the product's schedule helper and uninstall
// script run with ORBEL_ZEVRA_ROOT, the built configuration tool and the
// keychain stand-in, and a chosen scheduler.
class ProductMachine {
  public:
    explicit ProductMachine(QString scheduler = QStringLiteral("systemd"));

    // The environment in which the product's scripts see the test root.
    QProcessEnvironment environment() const;

    ToolRun applySchedule(const QStringList& arguments) const;
    ToolRun uninstall(const QStringList& arguments = {}) const;
    ToolRun security(const QStringList& arguments, const QByteArray& input = QByteArray()) const;

    // The secret of an item of the System keychain below the root, or nothing.
    std::optional<QByteArray> systemSecret(const QString& account, const QString& service) const;

    // Every file and folder below the root, as paths relative to it.
    QStringList entries() const;
    QString root() const { return machine.root(); }
    QString underRoot(const QString& absolute) const { return paths.underRoot(absolute); }

    TempMachine machine;
    Paths paths = machine.paths();

  private:
    ToolRun runScript(const QString& script, const QStringList& arguments) const;
    QString scheduler_;
};

QString helperTemplatePath();
QString uninstallScriptPath();
