// orbel-zevra-scenario SCENARIO.json [--sandbox DIR]
// Runs the real setup window, offscreen, through a scenario and prints a
// JSON-lines transcript of what it showed.
//
// orbel-zevra-scenario --paths
// Prints one JSON object: each fixed path of the product as scenarios name it
// (macOS's form) mapped to where it lies in a sandbox on this platform,
// relative to the sandbox folder. One key per line.
#include "Sandbox.h"
#include "ScenarioKeys.h"
#include "ScenarioRunner.h"

#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cstdio>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);

    QStringList args = QCoreApplication::arguments().mid(1);
    if (args == QStringList{QStringLiteral("--paths")}) {
        QTemporaryDir scratch;
        const QJsonObject map = Sandbox::create(scratch.path()).fixedPathMap();
        std::fputs(QJsonDocument(map).toJson(QJsonDocument::Indented).constData(), stdout);
        return 0;
    }
    QString sandboxDir;
    const qsizetype flag = args.indexOf(QStringLiteral("--sandbox"));
    if (flag >= 0) {
        if (flag + 1 >= args.size()) {
            std::fprintf(stderr, "--sandbox needs a folder\n");
            return 1;
        }
        sandboxDir = args.at(flag + 1);
        args.remove(flag, 2);
    }
    if (args.size() != 1) {
        std::fprintf(stderr, "usage: orbel-zevra-scenario SCENARIO.json [--sandbox DIR]\n"
                             "       orbel-zevra-scenario --paths\n");
        return 1;
    }

    QFile file(args.first());
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", qPrintable(args.first()));
        return 1;
    }
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (!doc.isObject()) {
        std::fprintf(stderr, "scenario is not a JSON object: %s\n",
                     qPrintable(error.errorString()));
        return 1;
    }

    // A misspelt key stops the run before anything of it is done.
    if (const QString unknown = unknownScenarioKey(doc.object()); !unknown.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(unknown));
        return 1;
    }

    QTemporaryDir temporary;
    if (sandboxDir.isEmpty())
        sandboxDir = temporary.path();
    const Sandbox sandbox = Sandbox::create(sandboxDir);
    const QString populated = sandbox.populate(doc.object());
    if (!populated.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(populated));
        return 1;
    }

    bool ok = false;
    QString reason;
    {
        ScenarioRunner runner(doc.object(), sandbox);
        ok = runner.run();
        reason = runner.reason();
    }
    if (!ok) {
        std::fprintf(stderr, "%s\n", qPrintable(reason));
        return 1;
    }
    return 0;
}
