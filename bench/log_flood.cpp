// The output log under a flood: drives the real window controller through a
// collector stand-in that writes a lot to both of its streams at once, and
// prints each figure beside a baseline measured in the same, interleaved run:
// QProcess reading the same child's output into a file.
#include "app/LogView.h"
#include "app/SetupWindowController.h"
#include "dialogs/AlertRunner.h"
#include "log/LogStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include <sys/resource.h>

namespace {

constexpr qint64 MiB = 1 << 20;

qint64 statusField(const char* name) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(name))
            return line.mid(qsizetype(strlen(name))).trimmed().split(' ').value(0).toLongLong() *
                   1024;
    return 0;
}
qint64 rss() {
    return statusField("VmRSS:");
}
qint64 peakRss() {
    return statusField("VmHWM:");
}
void resetPeakRss() {
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

// The longest time the event loop went without running a 5 ms timer.
class StallMeter {
  public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { longest_ = std::max(longest_, since_.restart()); });
    }
    void start() {
        longest_ = 0;
        since_.start();
        timer_.start();
    }
    qint64 stop() {
        timer_.stop();
        return std::max(longest_, since_.elapsed());
    }

  private:
    QTimer timer_;
    QElapsedTimer since_;
    qint64 longest_ = 0;
};

// CPU time this process has used so far, in all its threads, in seconds.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct RunFigures {
    double seconds = 0;
    double cpu = 0;
    qint64 peakGrowth = 0;
    qint64 longestStallMs = 0;
};

RunFigures runBaseline(const QString& child, const QString& outFile, StallMeter& stalls) {
    QFile out(outFile);
    out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QProcess process;
    QObject::connect(&process, &QProcess::readyReadStandardOutput,
                     [&] { out.write(process.readAllStandardOutput()); });
    QObject::connect(&process, &QProcess::readyReadStandardError,
                     [&] { out.write(process.readAllStandardError()); });
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    resetPeakRss();
    const qint64 before = rss();
    stalls.start();
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    clock.start();
    process.start(child, {});
    loop.exec();
    out.write(process.readAllStandardOutput());
    out.write(process.readAllStandardError());
    out.close();
    RunFigures f;
    f.seconds = clock.nsecsElapsed() / 1e9;
    f.cpu = cpuSeconds() - cpuBefore;
    f.longestStallMs = stalls.stop();
    f.peakGrowth = peakRss() - before;
    return f;
}

RunFigures runController(SetupWindowController& c, const QString& child, const QString& config,
                         qint64 expectedEnd, StallMeter& stalls) {
    QEventLoop loop;
    QString final;
    auto connection =
        QObject::connect(&c, &SetupWindowController::statusChanged, [&](const QString& s) {
            if (s == QStringLiteral("Done.") || s == QStringLiteral("Failed.")) {
                final = s;
                loop.quit();
            }
        });
    resetPeakRss();
    const qint64 before = rss();
    stalls.start();
    QElapsedTimer clock;
    const double cpuBefore = cpuSeconds();
    clock.start();
    c.runCollector(child, config, QStringLiteral("-"), std::nullopt);
    loop.exec();
    RunFigures f;
    f.seconds = clock.nsecsElapsed() / 1e9;
    f.cpu = cpuSeconds() - cpuBefore;
    // Output still on its way after the end is shown, too: wait for the last byte.
    QElapsedTimer late;
    late.start();
    while (c.outputLog().size() < expectedEnd && late.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    f.longestStallMs = stalls.stop();
    f.peakGrowth = peakRss() - before;
    QObject::disconnect(connection);
    if (final != QStringLiteral("Done."))
        std::fprintf(stderr, "log-flood: the run ended with %s\n", qPrintable(final));
    return f;
}

// The character at position `at` of a stream's text without its line feeds.
char streamChar(qint64 at, bool upper) {
    const qint64 line = at / 99, column = at % 99;
    if (column == 0)
        return upper ? 'O' : 'e';
    if (column <= 9) {
        qint64 n = line;
        for (int i = 9; i > column; --i)
            n /= 10;
        return char((upper ? 'A' : 'a') + n % 10);
    }
    return upper ? 'X' : 'x';
}

// Whether the log's bytes [from, to) are the two streams' texts, each whole
// and in its own order, however their chunks interleave.
bool streamsInOrder(const LogStore& log, qint64 from, qint64 to, qint64 linesPerStream) {
    qint64 upper = 0, lower = 0, feeds = 0;
    for (qint64 at = from; at < to; at += MiB) {
        const QByteArray piece = log.bytes(at, std::min(to, at + MiB));
        for (const char ch : piece) {
            if (ch == '\n')
                ++feeds;
            else if (ch >= 'A' && ch <= 'Z') {
                if (ch != streamChar(upper++, true))
                    return false;
            } else if (ch >= 'a' && ch <= 'z') {
                if (ch != streamChar(lower++, false))
                    return false;
            } else
                return false;
        }
    }
    return upper == linesPerStream * 99 && lower == linesPerStream * 99 &&
           feeds == 2 * linesPerStream;
}

bool fileMatchesLog(const QString& path, const LogStore& log, qint64 from, qint64 to) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() != log.size() || !file.seek(from))
        return false;
    for (qint64 at = from; at < to; at += MiB)
        if (file.read(std::min(MiB, to - at)) != log.bytes(at, std::min(to, at + MiB)))
            return false;
    return true;
}

// Closing or opening the logs panel, until it has been drawn.
qint64 toggleMicros(SetupWindowController& c) {
    QElapsedTimer clock;
    clock.start();
    c.logsButton()->click();
    c.window()->repaint();
    QCoreApplication::processEvents();
    return clock.nsecsElapsed() / 1000;
}

std::pair<qint64, qint64> toggleFigures(SetupWindowController& c) {
    std::vector<qint64> times;
    for (int i = 0; i < 10; ++i)
        times.push_back(toggleMicros(c));
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void row(const char* measure, const QString& value, const QString& baseline, double ratio,
         const char* target, bool ok) {
    std::printf("%-44s %14s %14s %8.2fx  %-26s %s\n", measure, qPrintable(value),
                qPrintable(baseline), ratio, target, ok ? "ok" : "MISSED");
}

QString mib(qint64 bytes) {
    return QStringLiteral("%1 MiB").arg(bytes / double(MiB), 0, 'f', 1);
}
QString ms(double milliseconds) {
    return QStringLiteral("%1 ms").arg(milliseconds, 0, 'f', 1);
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int runs = 10;
    qint64 bytesPerStream = 50'000'000;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); i += 2) {
        if (args[i] == QStringLiteral("--runs"))
            runs = std::max(1, args[i + 1].toInt());
        else if (args[i] == QStringLiteral("--mb"))
            bytesPerStream = std::max<qint64>(1, args[i + 1].toLongLong()) * 1'000'000;
    }
    const qint64 linesPerStream = bytesPerStream / 100;
    const qint64 output = 2 * linesPerStream * 100;
    qputenv("ORBEL_FLOOD_BYTES", QByteArray::number(bytesPerStream));
    const QString child = QStringLiteral(ORBEL_FLOOD_CHILD);

    QTemporaryDir machine;
    QTemporaryDir idleMachine;
    ScriptedAlertRunner alerts([](const Alert&) { return std::optional<int>(); });
    auto setupFor = [&](const QTemporaryDir& dir) {
        ControllerSetup setup;
        setup.paths =
            Paths::make(dir.path() + QStringLiteral("/root"), dir.path() + QStringLiteral("/home"));
        setup.tools = Tools::forThisSystem();
        setup.alerts = &alerts;
        return setup;
    };
    const QString config = machine.path() + QStringLiteral("/full-config.json");
    {
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write("{}\n");
    }

    // The panel on an idle window, the baseline for the panel with a full log.
    std::pair<qint64, qint64> idleToggle;
    {
        SetupWindowController idle(setupFor(idleMachine));
        idle.window()->show();
        toggleMicros(idle); // the first opening greets; leave it out
        toggleMicros(idle);
        idleToggle = toggleFigures(idle);
    }

    SetupWindowController c(setupFor(machine));
    c.window()->show();
    c.toggleLogs(); // as Run now does
    QCoreApplication::processEvents();
    const qint64 startRss = rss();

    StallMeter stalls;
    std::vector<double> baseTimes, viewTimes;
    std::vector<qint64> idleRss;
    RunFigures worstBase, worstView;
    bool identical = true, inOrder = true, viewTextChecked = false;
    const QString baselineFile = machine.path() + QStringLiteral("/baseline.out");
    std::printf("log-flood: %d runs; each run the stand-in collector writes %lld MB to standard "
                "output and %lld MB to standard error at once, in 100-byte lines; each run is "
                "the baseline (QProcess into a file) then the window controller\n",
                runs, bytesPerStream / 1'000'000, bytesPerStream / 1'000'000);
    for (int run = 0; run < runs; ++run) {
        const RunFigures base = runBaseline(child, baselineFile, stalls);
        QFile::remove(baselineFile);
        const qint64 from = c.outputLog().size();
        const qint64 header =
            (QStringLiteral("→ ") + child + QLatin1Char(' ') + config + QLatin1Char('\n'))
                .toUtf8()
                .size();
        const RunFigures view = runController(c, child, config, from + header + output, stalls);
        baseTimes.push_back(base.seconds);
        viewTimes.push_back(view.seconds);
        worstBase.peakGrowth = std::max(worstBase.peakGrowth, base.peakGrowth);
        worstView.peakGrowth = std::max(worstView.peakGrowth, view.peakGrowth);
        worstBase.longestStallMs = std::max(worstBase.longestStallMs, base.longestStallMs);
        worstView.longestStallMs = std::max(worstView.longestStallMs, view.longestStallMs);

        const qint64 to = c.outputLog().size();
        identical = identical && fileMatchesLog(c.paths().setupLog, c.outputLog(), from, to);
        inOrder = inOrder && streamsInOrder(c.outputLog(), from + header, to, linesPerStream);
        if (!viewTextChecked) {
            // What the user gets with Select All and Copy.
            c.outputView()->selectAll();
            identical = identical && c.outputView()->selectedText().toUtf8() == c.outputLog().all();
            c.outputView()->setSelection(0, 0);
            viewTextChecked = true;
        }
        QElapsedTimer idle;
        idle.start();
        while (idle.elapsed() < 200)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // The log's own memory: its line index, and its bytes when they are
        // kept in memory rather than in the log's file.
        idleRss.push_back(rss() - c.outputLog().indexBytes() -
                          (c.outputLog().inFile() ? 0 : c.outputLog().size()));
        std::printf("  run %2d: baseline %.2f s (CPU %.2f s), view %.2f s (CPU %.2f s); idle RSS "
                    "less the log %s\n",
                    run + 1, base.seconds, base.cpu, view.seconds, view.cpu,
                    qPrintable(mib(idleRss.back())));
        std::fflush(stdout);
    }
    const std::pair<qint64, qint64> fullToggle = toggleFigures(c);

    const double baseTime = median(baseTimes), viewTime = median(viewTimes);
    const qint64 idleSpread = *std::max_element(idleRss.begin(), idleRss.end()) -
                              *std::min_element(idleRss.begin(), idleRss.end());
    std::printf("\n%-44s %14s %14s %9s  %-26s\n", "measure", "view", "baseline", "ratio", "target");
    row("press to \"Done.\" (median)", QStringLiteral("%1 s").arg(viewTime, 0, 'f', 3),
        QStringLiteral("%1 s").arg(baseTime, 0, 'f', 3), viewTime / baseTime,
        "within 2x the baseline", viewTime <= 2 * baseTime);
    row("peak RSS growth in a run (worst)", mib(worstView.peakGrowth), mib(worstBase.peakGrowth),
        double(worstView.peakGrowth) / double(output), "<= 1.25x the output size",
        worstView.peakGrowth <= output * 5 / 4);
    std::printf("%-44s %14s\n", "  output size per run", qPrintable(mib(output)));
    row("idle RSS less the log, spread over runs", mib(idleSpread), mib(startRss),
        double(idleSpread) / double(output), "no growth (< 16 MiB)", idleSpread < 16 * MiB);
    row("longest event-loop stall (worst run)", ms(worstView.longestStallMs),
        ms(worstBase.longestStallMs),
        double(worstView.longestStallMs) / std::max<double>(1, worstBase.longestStallMs),
        "<= 50 ms", worstView.longestStallMs <= 50);
    row("Logs panel open/close with the full log", ms(fullToggle.second / 1000.0),
        ms(idleToggle.second / 1000.0),
        double(fullToggle.second) / std::max<double>(1, idleToggle.second),
        "< 30 ms (slowest of 10)", fullToggle.second < 30'000);
    std::printf("%-44s %14s %14s\n", "  median open/close",
                qPrintable(ms(fullToggle.first / 1000.0)),
                qPrintable(ms(idleToggle.first / 1000.0)));
    std::printf("%-44s %14s\n", "setup.log and view text identical to log",
                identical ? "yes" : "NO");
    std::printf("%-44s %14s\n", "each stream whole and in its order", inOrder ? "yes" : "NO");
    std::printf("%-44s %14s\n", "log bytes held after all runs",
                qPrintable(mib(c.outputLog().size())));
    std::printf("%-44s %14s\n", "  kept in", c.outputLog().inFile() ? "its file" : "memory");
    return identical && inOrder ? 0 : 1;
}
