#include "schedule/StatusCommand.h"

#include <QProcessEnvironment>

#include <unistd.h>

// A build with the tests: ORBEL_ZEVRA_ROOT names a stand-in machine's root
// folder, as for the product scripts' test copies. Then the scheduler of its
// installed schedule counts as running unless ORBEL_ZEVRA_SCHEDULER_RUNNING is
// "no", systemd is not asked (the next run is computed from the timer),
// ORBEL_ZEVRA_SECURITY_TOOL names the keychain tool, and
// ORBEL_ZEVRA_ADMINISTRATOR "yes" or "no" says whether this process counts as
// root. Without ORBEL_ZEVRA_ROOT it is this system's, as in a release build.
StatusSurroundings statusSurroundings() {
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QString root = env.value(QStringLiteral("ORBEL_ZEVRA_ROOT"));
    if (root.isEmpty())
        return {Paths::forThisUser(), Tools::forThisSystem(), SchedulerProbe::forThisSystem()};
    StatusSurroundings machine{
        Paths::make(root, UserFolders::fromVariables(env.value(QStringLiteral("HOME")), env)),
        Tools::forThisSystem(), SchedulerProbe::forThisSystem()};
    if (env.contains(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL")))
        machine.tools.security = env.value(QStringLiteral("ORBEL_ZEVRA_SECURITY_TOOL"));
    const bool running =
        env.value(QStringLiteral("ORBEL_ZEVRA_SCHEDULER_RUNNING")) != QLatin1String("no");
    machine.probe.runs = [running](const QString&) { return running; };
    machine.probe.systemdTimer = [] { return SchedulerProbe::SystemdTimer(); };
    const QString administrator = env.value(QStringLiteral("ORBEL_ZEVRA_ADMINISTRATOR"));
    const bool root0 =
        administrator.isEmpty() ? ::geteuid() == 0 : administrator == QLatin1String("yes");
    machine.probe.administrator = [root0] { return root0; };
    return machine;
}
