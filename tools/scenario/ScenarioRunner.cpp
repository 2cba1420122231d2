#include "ScenarioRunner.h"
#include "Transcript.h"

#include "app/AppDelegate.h"
#include "dialogs/AlertInspection.h"
#include "standin/Waiting.h"

#include <QAction>
#include <QCoreApplication>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

QString describeStep(const QJsonObject& step) {
    return QString::fromUtf8(QJsonDocument(step).toJson(QJsonDocument::Compact));
}

} // namespace

ScenarioRunner::ScenarioRunner(const QJsonObject& scenario, const Sandbox& sandbox)
    : scenario_(scenario), sandbox_(sandbox),
      steps_(scenario.value(QLatin1String("steps")).toArray()) {
    alerts_ = std::make_unique<ScriptedAlertRunner>(
        [this](const Alert& alert) { return answerAlert(alert); });

    for (const QJsonValue port : scenario.value(QLatin1String("listen")).toArray()) {
        auto* server = new QTcpServer;
        if (!server->listen(QHostAddress::LocalHost, quint16(port.toInt())))
            fail(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port.toInt()));
        listeners_ << server;
    }

    ControllerSetup setup;
    setup.paths = sandbox_.paths;
    setup.tools = sandbox_.tools;
    // "administrator": false, a user who cannot get administrator rights;
    // "polkit": this build's own check asks the machine's polkit.
    const QJsonValue administrator = scenario.value(QLatin1String("administrator"));
    if (administrator == QJsonValue(false))
        setup.tools.administratorCheck = StandInMachine::administratorCheck(false);
    else if (administrator == QJsonValue(QStringLiteral("polkit")))
        setup.tools.administratorCheck = {sandbox_.machine.standIns().adminCheck};
    else if (!administrator.isUndefined() && administrator != QJsonValue(true))
        fail(QStringLiteral("\"administrator\" is true, false or \"polkit\""));
    setup.alerts = alerts_.get();
    // The sandbox's schedule, whatever this machine runs: every scheduler
    // runs ("scheduler_running": false, none does), systemd gives no figures
    // of its own, and the status may look at the System keychain.
    const QJsonValue schedulerRunning = scenario.value(QLatin1String("scheduler_running"));
    if (!schedulerRunning.isUndefined() && !schedulerRunning.isBool())
        fail(QStringLiteral("\"scheduler_running\" is true or false"));
    const bool running = schedulerRunning.toBool(true);
    setup.schedulerProbe.runs = [running](const QString&) { return running; };
    setup.schedulerProbe.systemdTimer = [] { return SchedulerProbe::SystemdTimer(); };
    setup.schedulerProbe.administrator = [] { return true; };
    setup.onCreated = [](SetupWindowController* c) {
        QObject::connect(c, &SetupWindowController::statusChanged, [](const QString& text) {
            writeTranscriptLine({{QStringLiteral("status"), text}});
        });
        QObject::connect(c, &SetupWindowController::outputAppended, [](const QString& text) {
            writeTranscriptLine({{QStringLiteral("output"), text}});
        });
        QObject::connect(c, &SetupWindowController::beeped, [] {
            writeTranscriptLine({{QStringLiteral("beep"), true}});
        });
    };
    controller_ = std::make_unique<SetupWindowController>(setup);
    buildMenuBar(controller_->window(),
                 [controller = controller_.get()] { controller->showScheduleStatus(); });
    controller_->window()->show();
}

ScenarioRunner::~ScenarioRunner() {
    controller_.reset();
    qDeleteAll(listeners_);
}

void ScenarioRunner::fail(const QString& why) {
    if (!failed_)
        reason_ = why;
    failed_ = true;
}

bool ScenarioRunner::run() {
    while (!failed_ && next_ < steps_.size()) {
        const QJsonObject step = steps_.at(next_).toObject();
        runStep(step);
    }
    // Let work already queued for the main thread land before the end line.
    QCoreApplication::processEvents();
    writeTranscriptLine({{QStringLiteral("end"),
                          QJsonObject{{QStringLiteral("status"), controller_->statusText()}}}});
    return !failed_;
}

void ScenarioRunner::runStep(const QJsonObject& step) {
    if (step.contains(QLatin1String("alert"))) {
        // An alert that comes later, from work queued on the main thread. Its
        // "press" names a button of that alert, never one of the window.
        const int waitingAt = next_;
        if (!QTest::qWaitFor([&] { return failed_ || next_ != waitingAt; }, 30000))
            fail(QStringLiteral("no alert \"%1\" was shown")
                     .arg(step.value(QLatin1String("alert")).toString()));
        return;
    }
    if (step.contains(QLatin1String("press"))) {
        ++next_;
        const QString title = step.value(QLatin1String("press")).toString();
        QPushButton* target = nullptr;
        for (QPushButton* button :
             {controller_->runNowButton(), controller_->setupButton(), controller_->updateButton(),
              controller_->uninstallButton(), controller_->logsButton()}) {
            const bool isLogs = button == controller_->logsButton();
            if (button->text() == title || (isLogs && title == QLatin1String("Logs")))
                target = button;
        }
        if (!target) {
            fail(QStringLiteral("no window button titled \"%1\"").arg(title));
            return;
        }
        target->click();
        return;
    }
    if (step.contains(QLatin1String("wait"))) {
        ++next_;
        const QString status = step.value(QLatin1String("wait")).toString();
        if (!QTest::qWaitFor([&] { return controller_->statusText() == status; }, 30000))
            fail(QStringLiteral("status \"%1\" never shown (it is \"%2\")")
                     .arg(status, controller_->statusText()));
        return;
    }
    if (step.contains(QLatin1String("menu"))) {
        ++next_;
        triggerMenuItem(step.value(QLatin1String("menu")).toString());
        return;
    }
    if (step.contains(QLatin1String("idle"))) {
        ++next_;
        // A fixed time by the step's own meaning: the event loop runs it out.
        if (const int ms = step.value(QLatin1String("idle")).toInt(); ms > 0)
            QTest::qWait(ms);
        return;
    }
    ++next_;
    fail(QStringLiteral("unknown step ") + describeStep(step));
}

void ScenarioRunner::triggerMenuItem(const QString& title) {
    // An item of the window's menus, by its title.
    for (QAction* menu : controller_->window()->menuBar()->actions())
        for (QAction* item : menu->menu()->actions())
            if (!item->isSeparator() && item->text() == title) {
                item->trigger();
                return;
            }
    fail(QStringLiteral("no menu item titled \"%1\"").arg(title));
}

QJsonObject ScenarioRunner::describeAlert(const Alert& alert) const {
    const AccessoryContents contents = inspectAccessory(alert.accessory);
    QJsonArray fields;
    for (QLineEdit* field : contents.fields) {
        const bool secure = isSecureField(field);
        fields.append(QJsonObject{{QStringLiteral("placeholder"), field->placeholderText()},
                                  {QStringLiteral("value"), secure ? QString() : field->text()},
                                  {QStringLiteral("secure"), secure},
                                  {QStringLiteral("editable"), isEditableField(field)}});
    }
    QJsonArray labels;
    for (QLabel* label : contents.labels)
        labels.append(label->text());
    QJsonArray buttons;
    for (const QString& title : alert.buttons)
        buttons.append(title);
    return QJsonObject{
        {QStringLiteral("message"), alert.message},
        {QStringLiteral("informative"), alert.informative},
        {QStringLiteral("style"), alert.style == AlertStyle::Warning ? QStringLiteral("warning")
                                                                     : QStringLiteral("default")},
        {QStringLiteral("buttons"), buttons},
        {QStringLiteral("fields"), fields},
        {QStringLiteral("labels"), labels},
        {QStringLiteral("text"), contents.textEditor
                                     ? QJsonValue(contents.textEditor->toPlainText())
                                     : QJsonValue(QJsonValue::Null)},
    };
}

void ScenarioRunner::fillAlert(const Alert& alert, const QJsonObject& step) {
    const AccessoryContents contents = inspectAccessory(alert.accessory);
    const QJsonArray values = step.value(QLatin1String("fields")).toArray();
    int editableIndex = 0;
    for (QLineEdit* field : contents.fields) {
        if (!isEditableField(field))
            continue;
        if (editableIndex < values.size() && !values.at(editableIndex).isNull())
            field->setText(values.at(editableIndex).toString());
        ++editableIndex;
    }
    if (editableIndex < values.size())
        fail(QStringLiteral("alert \"%1\" has %2 editable fields, the step gives %3")
                 .arg(alert.message)
                 .arg(editableIndex)
                 .arg(values.size()));
    if (!step.contains(QLatin1String("text")))
        return;
    if (contents.textEditor)
        contents.textEditor->setPlainText(step.value(QLatin1String("text")).toString());
    else
        fail(QStringLiteral("alert \"%1\" has no text editor").arg(alert.message));
}

void ScenarioRunner::keepOpenWhileOthersAnswer(const Alert& alert, const QJsonObject& step) {
    // "while_open": N keeps this alert open, its event loop running as a
    // shown dialog's does, until the next N alert steps were answered by
    // alerts that opened over it (work queued while it was up).
    const int over = step.value(QLatin1String("while_open")).toInt();
    if (over <= 0)
        return;
    const int until = next_ + over;
    if (!QTest::qWaitFor([&] { return failed_ || next_ >= until; }, 30000))
        fail(QStringLiteral("alert \"%1\" was closed before %2 alert(s) opened over it")
                 .arg(alert.message)
                 .arg(until - next_));
}

std::optional<int> ScenarioRunner::buttonToPress(const Alert& alert, const QJsonObject& step) {
    const QString title = step.value(QLatin1String("press")).toString();
    const int index = title.isEmpty() ? 0 : int(alert.buttons.indexOf(title));
    if (index >= 0 && index < alert.buttons.size())
        return index;
    fail(QStringLiteral("alert \"%1\" has no button \"%2\"").arg(alert.message, title));
    return std::nullopt;
}

std::optional<int> ScenarioRunner::answerAlert(const Alert& alert) {
    const QJsonObject shown = describeAlert(alert);
    std::optional<int> pressed;

    const QJsonObject step = next_ < steps_.size() ? steps_.at(next_).toObject() : QJsonObject();
    const bool answers = !failed_ && step.contains(QLatin1String("alert")) &&
                         step.value(QLatin1String("alert")).toString() == alert.message;
    if (answers) {
        ++next_;
        fillAlert(alert, step);
        keepOpenWhileOthersAnswer(alert, step);
        pressed = buttonToPress(alert, step);
    } else {
        fail(step.isEmpty() ? QStringLiteral("unexpected alert \"%1\"").arg(alert.message)
                            : QStringLiteral("alert \"%1\" shown where the next step is %2")
                                  .arg(alert.message, describeStep(step)));
    }
    if (!pressed && !alert.buttons.isEmpty())
        pressed = int(alert.buttons.size()) - 1;

    writeTranscriptLine(
        {{QStringLiteral("alert"), shown},
         {QStringLiteral("pressed"),
          pressed ? QJsonValue(alert.buttons.at(*pressed)) : QJsonValue(QJsonValue::Null)}});
    return pressed;
}
