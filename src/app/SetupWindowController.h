#pragma once

#include "dialogs/AlertRunner.h"
#include "log/LogStore.h"
#include "log/SetupLogFile.h"
#include "platform/BundleInfo.h"
#include "platform/MainQueue.h"
#include "platform/Paths.h"
#include "platform/Tools.h"
#include "schedule/ScheduleStatus.h"
#include "sources/MonitoredSource.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QMainWindow;
class LogView;
class StreamedProcess;
class QPushButton;
class SecretHandoff;
struct ScheduleRequest;
struct SaasSignIn;

// What the controller needs from its surroundings, passed in at construction.
class SetupWindowController;

struct ControllerSetup {
    Paths paths;
    Tools tools;
    AlertRunner* alerts = nullptr; // the modal alert seam; must outlive the controller
    // What Schedule Status asks the running system (which scheduler runs, systemd's timer).
    SchedulerProbe schedulerProbe = SchedulerProbe::forThisSystem();
    QString logoResource = bundleLogoFile();
    QVariant version = bundleShortVersion();
    // Called once the controller object exists, before its window is built,
    // so an observer sees every status and output from the first one.
    std::function<void(SetupWindowController*)> onCreated;
};

// The one setup window: five actions, the status line, the output log and its
// copy in the setup log. Every flow of the application is a member operation
// of this controller and reports through setStatus and appendOutput.
class SetupWindowController : public QObject {
    Q_OBJECT

  public:
    explicit SetupWindowController(ControllerSetup setup, QObject* parent = nullptr);
    ~SetupWindowController() override;

    QMainWindow* window() const { return window_; }
    const Paths& paths() const { return setup_.paths; }
    const Tools& tools() const { return setup_.tools; }
    AlertRunner& alerts() const { return *setup_.alerts; }

    // Reporting; both may be called from any thread.
    void setStatus(const QString& text);
    void appendOutput(const QString& text);
    // appendOutput for text already in UTF-8 (valid UTF-8 only), on the main thread.
    void appendOutputUtf8(QByteArrayView utf8);
    QString statusText() const;
    QString outputText() const;

    // Layout and the logs panel.
    void toggleLogs();
    void layoutFrames();
    void windowDidResize();
    bool logsVisible() const { return logsVisible_; }
    QSizeF logoDisplaySize() const { return logoDisplaySize_; }

    // The five actions.
    void runNowPressed();
    void setupScheduledPressed();
    void updateSchedulePressed();
    void uninstallPressed();
    void logsPressed() { toggleLogs(); }

    // Connects a button to a closure (once per press; a second call replaces the first).
    void configureButton(QPushButton* button, std::function<void()> action);

    // The collector started by Run now, while it runs.
    StreamedProcess* runningProcess() const { return runningProcess_; }
    void setRunningProcess(StreamedProcess* process) { runningProcess_ = process; }

    // Shell capture with this system's bash. Called on the main thread; the
    // completion runs there too, and only while this controller exists.
    void runShellCapture(const QString& cmd, std::function<void(const QString&)> completion,
                         const QByteArray& input = QByteArray());
    QString runShellCaptureSync(const QString& cmd);

    // Privileged execution. Before a privileged flow asks anything: whether
    // this user can get administrator rights at all; when plainly not, one
    // alert says that `action` needs an administrator account, the flow
    // fails, and the answer is false.
    bool administratorRightsAvailable(const QString& action);
    void runPrivileged(const QString& scriptPath);
    void runPrivilegedCommand(const QString& command);
    void runScheduleApplyPrivileged(const QString& helperArguments);
    // The full schedule: the secrets go to the helper in files (exec/SecretHandoff.h),
    // removed when the run has ended; a file that cannot be written ends the flow.
    void runFullScheduleApplyPrivileged(const ScheduleRequest& request);

    // Source validation notices (sources/).
    bool validateMonitoredSource(const MonitoredSource& source);
    void showSourceValidationError(const QString& message);
    std::optional<QList<MonitoredSource>> parseSourceListText(const QString& text);

    // Field prompts (dialogs/FieldPrompts.cpp).
    struct ScheduleFields {
        QString hour, minute, interval;
    };
    struct Credentials {
        QString username, password;
    };
    std::optional<QStringList> promptManyFields(const QString& title,
                                                const QString& informativeText,
                                                const QStringList& placeholders,
                                                const std::optional<QStringList>& initialValues,
                                                const QSet<int>& disabledFieldIndexes);
    std::optional<ScheduleFields> promptScheduleFields();
    std::optional<Credentials> promptCredentialFields(const QString& title,
                                                      const QString& usernamePlaceholder,
                                                      const QString& passwordPlaceholder,
                                                      const QString& note);
    void promptPassword(const QString& title, const QString& informativeText,
                        const std::function<void(std::optional<QString>)>& completion);

    // Confirmations (dialogs/Confirmations.cpp).
    bool confirmSetupIntro();
    bool confirmSourceSummary(const QList<MonitoredSource>& sources);
    bool confirmReachabilityWarnings(const QStringList& warnings);

    // The sources form (dialogs/SourcesForm.cpp).
    std::optional<QList<MonitoredSource>>
    promptMonitoredSources(const QList<SourcePromptSpec>& specs,
                           const QList<MonitoredSource>& initialSources);

    // Reachability check (sources/Reachability.cpp).
    QStringList localReachabilityWarnings(const QList<MonitoredSource>& sources);
    bool checkTcpConnectivity(const QString& host, const QString& port);

    // Keychain access (exec/KeychainAccess.cpp).
    std::optional<QString> readStoredPassword(const QString& service, const QString& account);
    // The BIMcloud SaaS sign-ins the user's runs keep in the login keychain for
    // these item accounts: the keepable ones found, in their order. A read that
    // fails or finds nothing keepable leaves the account out, silently.
    QList<SaasSignIn> readKeptSaasSignIns(const QStringList& accounts);
    // Asks with `prompt` when neither keychain has the item; beforeAsking, when
    // given, runs just before the prompt.
    void getOrSetKeychainPassword(const QString& service, const QString& account,
                                  const QString& prompt,
                                  const std::function<void(std::optional<QString>)>& completion,
                                  const std::function<void()>& beforeAsking = {});

    // Run now (run/) and configuring this Mac in the application (config/).
    void runNowInApp();
    // How configuring in the application ended: both files written (the keychain
    // items handed over), the user cancelled a dialog, or writing the files
    // failed (already said in an "ERROR: " line of the output log).
    enum class BasicsOutcome { Written, Cancelled, Failed };
    void promptForBasicsAndWrite(const QString& envPath, const QString& configPath,
                                 const std::function<void(BasicsOutcome)>& completion);
    void ensureSecretsAndRun(const QString& bin, const QString& envPath, const QString& configPath);
    void runCollector(const QString& bin, const QString& configPath, const QString& bimPw,
                      const std::optional<QString>& collectorToken);

    // Scheduling (schedule/).
    // Schedule Status…: gathers the status on a thread of its own and shows
    // its text in an information alert (schedule/ScheduleStatusAlert.cpp).
    void showScheduleStatus();
    void scheduleFromApp(bool timeOnly);
    void updateScheduleFromExistingSources();
    void applyScheduleWithSources(const QString& client, const QList<MonitoredSource>& sources,
                                  const QString& existingEnvPath);

    QPushButton* runNowButton() const { return runNowBtn_; }
    QPushButton* setupButton() const { return setupBtn_; }
    QPushButton* updateButton() const { return updateBtn_; }
    QPushButton* uninstallButton() const { return uninstallBtn_; }
    QPushButton* logsButton() const { return logsToggle_; }
    QLabel* statusLabel() const { return statusLabel_; }
    QLabel* versionLabel() const { return versionLabel_; }
    QLabel* logoView() const { return logoView_; }
    LogView* outputView() const { return outputView_; }
    const LogStore& outputLog() const { return outputLog_; }
    QWidget* container() const { return container_; }

  Q_SIGNALS:
    // Observed by the scenario runner; emitted on the main thread.
    void statusChanged(const QString& text);
    void outputAppended(const QString& text);
    void beeped();

  private:
    void buildUI();
    void appendToLogs(QByteArrayView utf8, const QString* text, bool toSetupLog = true);
    // Gives back a note for the output log about the copy on disk, or nothing.
    QString writeSetupLog(QByteArrayView utf8);
    void restoreFrame();
    void saveFrame();
    void beep();
    void runStatement(const QString& commandText, std::unique_ptr<SecretHandoff> handoff = nullptr);
    bool eventFilter(QObject* watched, QEvent* event) override;

    ControllerSetup setup_;
    QMainWindow* window_ = nullptr;
    QPointer<QWidget> container_;
    QLabel* statusLabel_ = nullptr;
    LogStore outputLog_;    // the output log's whole text, for the application's life
    SetupLogFile setupLog_; // its copy on disk
    LogView* outputView_ = nullptr;
    QPushButton* logsToggle_ = nullptr;
    QPushButton* runNowBtn_ = nullptr;
    QPushButton* setupBtn_ = nullptr;
    QPushButton* updateBtn_ = nullptr;
    QPushButton* uninstallBtn_ = nullptr;
    QLabel* logoView_ = nullptr;
    QLabel* versionLabel_ = nullptr;
    QSizeF logoDisplaySize_{0, 0};
    bool logsVisible_ = false;
    StreamedProcess* runningProcess_ = nullptr;
    // Work queued for this controller from other threads runs only while it lives.
    MainThreadGuard guard_;
};
