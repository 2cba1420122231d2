#include "schedule/ScheduleMachine.h"

#include "config/CollectorConfig.h"
#include "dialogs/AlertInspection.h"
#include "platform/ShellQuote.h"
#include "sources/SourceSettings.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

void ScheduleMachine::SetUp() {
    StandInControllerFixture::SetUp();
    // The secrets' handoff folders go to a temporary folder of this machine's
    // own, where no other test's can be.
    savedTmpdir_ =
        qEnvironmentVariableIsSet("TMPDIR") ? std::optional(qgetenv("TMPDIR")) : std::nullopt;
    const QString tmp = machine.path() + "/tmp";
    QDir().mkpath(tmp);
    qputenv("TMPDIR", tmp.toUtf8());
    argumentsFile_ = machine.path() + "/helper-arguments";
    handoffFile_ = machine.path() + "/helper-handoff";
    // Records its arguments, one per NUL; in place of each secret file's path
    // the secret it read there, and the path with the modes and owners of the
    // file and its folder in a file of its own.
    machine.write(machine.paths().scheduleHelper,
                  ("#!/bin/bash\nout=" + shellQuote(argumentsFile_) +
                   "\nhandoff=" + shellQuote(handoffFile_) +
                   "\n: > \"$out\"\nwhile [ $# -gt 0 ]; do\n"
                   "  printf '%s\\0' \"$1\" >> \"$out\"\n"
                   "  case \"$1\" in\n"
                   "    --bimcloud-pass-file|--collector-token-file)\n"
                   "      cat -- \"$2\" >> \"$out\" || exit 9\n"
                   "      printf '\\0' >> \"$out\"\n"
                   "      stat -c '%n %a %U %F' -- \"$2\" \"${2%/*}\" >> \"$handoff\"\n"
                   "      shift 2 ;;\n"
                   "    *) shift ;;\n"
                   "  esac\ndone\n")
                      .toUtf8(),
                  true);
}

void ScheduleMachine::TearDown() {
    StandInControllerFixture::TearDown();
    if (savedTmpdir_)
        qputenv("TMPDIR", *savedTmpdir_);
    else
        qunsetenv("TMPDIR");
}

ScriptedAlertRunner::Answer ScheduleMachine::reply(const QString& message, const QStringList& typed,
                                                   std::optional<int> button) {
    return [message, typed, button](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, message);
        QList<QLineEdit*> editable;
        for (QLineEdit* field : inspectAccessory(alert.accessory).fields)
            if (isEditableField(field))
                editable.append(field);
        EXPECT_LE(typed.size(), editable.size()) << message.toStdString();
        for (int i = 0; i < typed.size() && i < editable.size(); ++i)
            editable.at(i)->setText(typed.at(i));
        return button;
    };
}

ScriptedAlertRunner::Answer ScheduleMachine::editSources(const QString& text, int button) {
    return [text, button](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "Edit monitored BIM sources");
        QPlainTextEdit* editor = inspectAccessory(alert.accessory).textEditor;
        EXPECT_NE(editor, nullptr);
        if (editor)
            editor->setPlainText(text);
        return button;
    };
}

void ScheduleMachine::writeMachineConfig(const QList<MonitoredSource>& sources) {
    machine.write(machine.paths().machineConfigJson,
                  collectorConfigText("ACME", "svc", sources).toUtf8());
}

void ScheduleMachine::writeMachineSettings(const QByteArray& text) {
    machine.write(machine.paths().machineSettingsEnv, text);
}

MonitoredSource ScheduleMachine::reachableBasic(const QString& label) const {
    return {"bimcloud_basic", label, "http://127.0.0.1", openPort()};
}

SetupWindowController& ScheduleMachine::ready() {
    SetupWindowController& c = controller();
    statuses.clear();
    outputs.clear();
    return c;
}

bool ScheduleMachine::waitForRunEnd() {
    const QStringList ends = {"Done.", "Failed.", "Cancelled."};
    const bool ended = QTest::qWaitFor(
        [&] { return !statuses.isEmpty() && ends.contains(statuses.last()); }, 20000);
    // Output may still be queued for the main thread: let it land.
    drainMainQueue();
    return ended;
}

QStringList ScheduleMachine::handoffFiles() const {
    return QString::fromUtf8(readAllBytes(handoffFile_)).split('\n', Qt::SkipEmptyParts);
}

bool ScheduleMachine::nothingRan() const {
    return !QFile::exists(machine.privilegedLog()) && !QFile::exists(argumentsFile_);
}

QStringList ScheduleMachine::shownMessages() const {
    QStringList messages;
    for (const Alert& alert : shownAlerts())
        messages << alert.message;
    return messages;
}

QByteArrayList ScheduleMachine::helperArguments() const {
    QByteArrayList arguments = readAllBytes(argumentsFile_).split('\0');
    arguments.removeLast(); // every argument ends with a NUL
    return arguments;
}

void ScheduleMachine::expectHelperArguments(const QByteArrayList& expected) const {
    const QByteArrayList received = helperArguments();
    auto isSecretOption = [](const QByteArray& option) {
        return option == "--bimcloud-pass-file" || option == "--collector-token-file";
    };
    QByteArrayList options;
    for (const QByteArray& argument : received)
        if (argument.startsWith("--"))
            options << argument;
    ASSERT_EQ(received.size(), expected.size())
        << "options received: " << options.join(' ').constData();
    for (qsizetype i = 0; i < received.size(); ++i) {
        if (i > 0 && isSecretOption(expected.at(i - 1)))
            EXPECT_TRUE(received.at(i) == expected.at(i))
                << "the value after " << expected.at(i - 1).constData() << " differs ("
                << received.at(i).size() << " bytes, expected " << expected.at(i).size() << ")";
        else
            EXPECT_EQ(received.at(i), expected.at(i)) << "argument " << i;
    }
}

QByteArrayList ScheduleMachine::fullArguments(const QString& user, const QString& password,
                                              const QString& client, const QString& sourcesBase64,
                                              const QString& token, const QString& hour,
                                              const QString& minute, const QString& interval) {
    return {"--hour",          hour.toUtf8(),          "--minute",
            minute.toUtf8(),   "--interval-hours",     interval.toUtf8(),
            "--bimcloud-user", user.toUtf8(),          "--bimcloud-pass-file",
            password.toUtf8(), "--client-code",        client.toUtf8(),
            "--sources-b64",   sourcesBase64.toUtf8(), "--collector-token-file",
            token.toUtf8(),    "--ingest-endpoint",    defaultIngestEndpoint.toUtf8()};
}
