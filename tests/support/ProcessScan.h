#pragma once

#include <QByteArray>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <unistd.h>

// What every process shows other processes of the machine: its command line
// and environment, as /proc has them at this moment. A process that ends
// while it is read just shows less.
struct ProcessText {
    std::string pid;
    QByteArray commandLine;
    QByteArray environment;
};

inline QByteArray readProcFile(const std::string& path) {
    QByteArray bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
        bytes.append(buffer, n);
    ::close(fd);
    return bytes;
}

inline QList<ProcessText> scanProcesses() {
    QList<ProcessText> processes;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return processes;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        processes.append({pid, readProcFile("/proc/" + pid + "/cmdline"),
                          readProcFile("/proc/" + pid + "/environ")});
    }
    ::closedir(proc);
    return processes;
}
