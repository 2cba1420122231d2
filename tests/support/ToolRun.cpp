#include "support/ToolRun.h"

#include <QProcess>

#include <unistd.h>

ToolRun runTool(const QString& program, const QStringList& arguments, const QByteArray& input,
                const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier([] { setsid(); });
    process.start(program, arguments);
    ToolRun run;
    if (!process.waitForStarted(10000))
        return run;
    process.write(input);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(60000);
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    run.finished = ended && process.exitStatus() == QProcess::NormalExit;
    run.exitCode = process.exitCode();
    return run;
}
