#include "BoundedRun.h"

#include <QProcess>

#include <csignal>
#include <unistd.h>

BoundedRun runWithin(const QString& script, const QStringList& arguments,
                     const QProcessEnvironment& environment, int timeoutMs) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setStandardInputFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { setsid(); });
    process.start(QStringLiteral("/bin/bash"), QStringList{script} + arguments);
    BoundedRun run;
    if (!process.waitForStarted(10000))
        return run;
    // The session's id is the script's process id: the kill reaches its children too.
    const auto session = static_cast<pid_t>(process.processId());
    if (!process.waitForFinished(timeoutMs)) {
        run.hung = true;
        ::kill(-session, SIGKILL);
        process.waitForFinished(10000);
    }
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.killed = !run.hung && process.exitStatus() == QProcess::CrashExit;
    run.finished = !run.hung && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}
