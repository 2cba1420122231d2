#include "schedule/StatusCommand.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <cstdio>
#include <cstring>

std::optional<int> answerStatusCommand(int argc, char** argv,
                                       StatusSurroundings (*surroundings)()) {
    bool status = false;
    bool json = false;
    const char* other = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--status") == 0)
            status = true;
        else if (std::strcmp(argv[i], "--json") == 0)
            json = true;
        else if (!other)
            other = argv[i];
    }
    if (!status)
        return std::nullopt;
    if (other) {
        std::fprintf(stderr,
                     "orbel-zevra: unknown option %s\nusage: orbel-zevra --status [--json]\n",
                     other);
        return 1;
    }
    QCoreApplication app(argc, argv);
    const StatusSurroundings machine = surroundings();
    const ScheduleStatus gathered =
        gatherScheduleStatus(machine.paths, machine.tools, machine.probe);
    const QByteArray out =
        json ? QJsonDocument(scheduleStatusJson(gathered)).toJson(QJsonDocument::Indented)
             : scheduleStatusText(gathered).toUtf8();
    std::fwrite(out.constData(), 1, static_cast<size_t>(out.size()), stdout);
    std::fflush(stdout);
    return scheduleStatusExitCode(gathered);
}
