#include "app/SetupWindowController.h"

#include "app/ClosureSleeve.h"
#include "app/LogView.h"
#include "exec/ShellCapture.h"
#include "platform/MainQueue.h"
#include "platform/Utf8StreamDecoder.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMainWindow>
#include <QMetaMethod>
#include <QPushButton>

SetupWindowController::SetupWindowController(ControllerSetup setup, QObject* parent)
    : QObject(parent), setup_(std::move(setup)),
      outputLog_(LogStore::makeSpillFolder(setup_.paths.logSpillDir)),
      setupLog_(setup_.paths.setupLogDir, setup_.paths.setupLog) {
    Q_ASSERT(setup_.alerts);
    statusLabel_ = new QLabel;
    outputView_ = new LogView(outputLog_);
    logsToggle_ = new QPushButton(QStringLiteral("Logs"));
    runNowBtn_ = new QPushButton(QStringLiteral("Run now"));
    setupBtn_ = new QPushButton(QStringLiteral("Setup scheduled"));
    updateBtn_ = new QPushButton(QStringLiteral("Update schedule"));
    uninstallBtn_ = new QPushButton(QStringLiteral("Uninstall"));
    logoView_ = new QLabel;
    versionLabel_ = new QLabel;

    window_ = new QMainWindow;
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                            Qt::WindowMinimizeButtonHint);
    if (setup_.onCreated)
        setup_.onCreated(this);
    buildUI();
}

SetupWindowController::~SetupWindowController() {
    saveFrame();
    delete window_;
}

void SetupWindowController::configureButton(QPushButton* button, std::function<void()> action) {
    button->setFlat(false);
    for (ClosureSleeve* old :
         button->findChildren<ClosureSleeve*>(QString(), Qt::FindDirectChildrenOnly))
        delete old; // deleting the sleeve also breaks its connection
    auto* sleeve = new ClosureSleeve(std::move(action), button);
    connect(button, &QPushButton::clicked, sleeve, &ClosureSleeve::invoke);
}

void SetupWindowController::setStatus(const QString& text) {
    if (!isMainThread()) {
        runOnMainQueue(guard_.token(), [this, text] { setStatus(text); });
        return;
    }
    statusLabel_->setText(text);
    Q_EMIT statusChanged(text);
}

void SetupWindowController::appendOutput(const QString& text) {
    if (!isMainThread()) {
        runOnMainQueue(guard_.token(), [this, text] { appendOutput(text); });
        return;
    }
    appendToLogs(text.toUtf8(), &text);
}

void SetupWindowController::appendOutputUtf8(QByteArrayView utf8) {
    Q_ASSERT(isMainThread());
    appendToLogs(utf8, nullptr);
}

void SetupWindowController::appendToLogs(QByteArrayView utf8, const QString* text,
                                         bool toSetupLog) {
    outputLog_.append(utf8);
    outputView_->noteAppended();
    const QString setupLogNote = toSetupLog ? writeSetupLog(utf8) : QString();
    // The text is made for observers only when there are any.
    static const QMetaMethod appended =
        QMetaMethod::fromSignal(&SetupWindowController::outputAppended);
    if (isSignalConnected(appended))
        Q_EMIT outputAppended(text ? *text : textOfUtf8(utf8));
    // Once when the copy on disk stops being written, and when it works again.
    if (!setupLogNote.isEmpty())
        appendToLogs(setupLogNote.toUtf8(), &setupLogNote, false);
}

QString SetupWindowController::statusText() const {
    return statusLabel_->text();
}

QString SetupWindowController::outputText() const {
    return outputView_->text();
}

QString SetupWindowController::writeSetupLog(QByteArrayView utf8) {
    return setupLog_.append(utf8);
}

void SetupWindowController::beep() {
    QApplication::beep();
    Q_EMIT beeped();
}

void SetupWindowController::runNowPressed() {
    if (runningProcess_) {
        beep();
        return;
    }
    runNowInApp();
}

void SetupWindowController::setupScheduledPressed() {
    if (administratorRightsAvailable(setupBtn_->text()))
        scheduleFromApp(false);
}

void SetupWindowController::uninstallPressed() {
    if (administratorRightsAvailable(uninstallBtn_->text()))
        runPrivileged(setup_.paths.uninstallScript);
}

void SetupWindowController::runShellCapture(const QString& cmd,
                                            std::function<void(const QString&)> completion,
                                            const QByteArray& input) {
    // The command ends on a background thread of its own, possibly after this
    // controller is gone: its result is handed to the main thread first and
    // passed on there only while the controller still exists, so a completion
    // never races with the controller's destruction.
    Q_ASSERT(isMainThread());
    ::runShellCapture(
        setup_.tools.bash, cmd,
        [token = guard_.token(), completion = std::move(completion)](const QString& output) {
            if (isMainThread())
                completion(output); // bash could not be started: at once, as before
            else
                runOnMainQueue(token, [completion, output] { completion(output); });
        },
        input);
}

QString SetupWindowController::runShellCaptureSync(const QString& cmd) {
    return ::runShellCaptureSync(setup_.tools.bash, cmd);
}
