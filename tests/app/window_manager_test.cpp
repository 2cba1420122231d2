// The real application under a real window manager (openbox) on a virtual X
// server (Xvfb): the frame it saves brings the window back exactly where it
// was, run after run, and a frame saved off every screen comes back onto one.
// Skipped where Xvfb, openbox, xprop or xdotool is not installed.
#include "support/TempDirs.h"

#include <QDir>
#include <QFileInfo>
#include <QMargins>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

const QString kApp = QStringLiteral(ORBEL_APP_BIN);

QString frameKey() {
    return QStringLiteral("NSWindow Frame ORBELZEVRASetupWindow");
}

class WindowManagerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* tool : {"Xvfb", "openbox", "xprop", "xdotool"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed";
        }
        // The server takes a free display and says which (-displayfd).
        env_ = QProcessEnvironment::systemEnvironment();
        server_.setProcessEnvironment(env_);
        server_.setStandardErrorFile(QProcess::nullDevice());
        server_.start(QStringLiteral("Xvfb"),
                      {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                       QStringLiteral("0"), QStringLiteral("1280x800x24"),
                       QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        ASSERT_TRUE(server_.waitForStarted(10000));
        ASSERT_TRUE(QTest::qWaitFor([this] { return server_.canReadLine(); }, 20000))
            << "Xvfb named no display";
        display_ = QStringLiteral(":") + QString::fromLatin1(server_.readLine().trimmed());
        env_.insert(QStringLiteral("DISPLAY"), display_);
        env_.insert(QStringLiteral("HOME"), machine.home());
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), machine.home() + QStringLiteral("/.config"));
        env_.insert(QStringLiteral("XDG_STATE_HOME"), machine.home() + QStringLiteral("/.state"));
        env_.insert(QStringLiteral("XDG_CACHE_HOME"), machine.home() + QStringLiteral("/.cache"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env_.remove(QStringLiteral("QT_SCALE_FACTOR"));
        // No session bus to start through the X server.
        env_.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));

        ASSERT_TRUE(
            QTest::qWaitFor([this] { return xprop({QStringLiteral("-root")}).has_value(); }, 20000))
            << "Xvfb did not start";
        // The window manager has taken the screen when it names itself on the
        // root window. (Started again should it give up while the new server
        // settles.)
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                if (manager_.state() == QProcess::NotRunning)
                    start(manager_, QStringLiteral("openbox"), {});
                const auto out =
                    xprop({QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")});
                return out && out->contains("window id");
            },
            20000))
            << "openbox did not start (state " << int(manager_.state()) << ", exit "
            << manager_.exitCode()
            << "): " << readAllBytes(machine.path() + QStringLiteral("/openbox.log")).constData();
    }
    void TearDown() override {
        for (QProcess* p : {&manager_, &server_}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(5000);
            }
        }
    }

    void start(QProcess& process, const QString& program, const QStringList& arguments) {
        process.setProcessEnvironment(env_);
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(machine.path() + QLatin1Char('/') + program +
                                     QStringLiteral(".log"));
        process.start(program, arguments);
        ASSERT_TRUE(process.waitForStarted(10000)) << program.toStdString();
    }
    std::optional<QByteArray> xprop(const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QStringLiteral("xprop"), arguments);
        if (!p.waitForFinished(10000) || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput();
    }

    QString stateFile() const { return machine.paths().windowStateFile; }
    QString saved() const {
        return QSettings(stateFile(), QSettings::IniFormat).value(frameKey()).toString();
    }
    void save(const QString& value) const {
        QDir().mkpath(QFileInfo(stateFile()).path());
        QSettings(stateFile(), QSettings::IniFormat).setValue(frameKey(), value);
    }

    std::optional<QByteArray> xdotool(const QStringList& arguments) {
        QProcess p;
        p.setProcessEnvironment(env_);
        p.start(QStringLiteral("xdotool"), arguments);
        if (!p.waitForFinished(30000) || p.exitCode() != 0)
            return std::nullopt;
        return p.readAllStandardOutput().trimmed();
    }

    // Runs the application until the window manager has framed its window,
    // then closes it as a user does (Alt+F4 to the window manager). Returns
    // the frame it saved.
    QString runOnce() {
        QProcess app;
        app.setProcessEnvironment(env_);
        app.setStandardOutputFile(QProcess::nullDevice());
        app.setStandardErrorFile(machine.path() + QStringLiteral("/app.log"));
        app.start(kApp, {});
        EXPECT_TRUE(app.waitForStarted(10000));
        const std::optional<QByteArray> window = xdotool(
            {QStringLiteral("search"), QStringLiteral("--sync"), QStringLiteral("--onlyvisible"),
             QStringLiteral("--name"), QStringLiteral("^ORBEL ZEVRA$")});
        EXPECT_TRUE(window.has_value())
            << "no window appeared: "
            << readAllBytes(machine.path() + QStringLiteral("/app.log")).constData();
        const QString id = QString::fromLatin1(window.value_or("0").split('\n').first());
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                const auto extents =
                    xprop({QStringLiteral("-id"), id, QStringLiteral("_NET_FRAME_EXTENTS")});
                if (!extents || !extents->contains(" = "))
                    return false;
                // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
                const QList<QByteArray> sides = extents->split('=').last().split(',');
                if (sides.size() == 4)
                    borders_ = QMargins(sides[0].trimmed().toInt(), sides[2].trimmed().toInt(),
                                        sides[1].trimmed().toInt(), sides[3].trimmed().toInt());
                return true;
            },
            20000))
            << "the window manager never framed the window";
        // Alt+F4 goes to the window manager, which asks the window to close.
        for (int tries = 0; tries < 10 && app.state() != QProcess::NotRunning; ++tries) {
            xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), id,
                     QStringLiteral("key"), QStringLiteral("alt+F4")});
            app.waitForFinished(2000);
        }
        EXPECT_EQ(app.state(), QProcess::NotRunning) << "the application did not close";
        if (app.state() != QProcess::NotRunning) {
            app.kill();
            app.waitForFinished(5000);
        }
        return saved();
    }

    TempMachine machine;
    QMargins borders_; // the window manager's frame around the window, as it says
    QString display_;
    QProcessEnvironment env_;
    QProcess server_, manager_;
};

// A saved frame "x y w h dx dy" as the frame and the content's place (the
// frame's, where the borders are not given).
struct Saved {
    QRect frame;
    QPoint content; // frame's top-left plus the borders
};

Saved parsed(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '));
    if (parts.size() < 4)
        return {};
    const QRect frame(parts[0].toInt(), parts[1].toInt(), parts[2].toInt(), parts[3].toInt());
    return {frame, frame.topLeft() + QPoint(parts.value(4).toInt(), parts.value(5).toInt())};
}

// The window comes back where the previous run left it, run after run: no
// creeping by the title bar's height.
TEST_F(WindowManagerTest, SavedFrameRoundTripsUnderAWindowManager) {
    const QString first = runOnce();
    const Saved start = parsed(first);
    ASSERT_FALSE(start.frame.isEmpty()) << first.toStdString();
    for (int run = 2; run <= 4; ++run) {
        const QString again = runOnce();
        EXPECT_EQ(parsed(again).content, start.content)
            << "run " << run << ": " << again.toStdString() << " after " << first.toStdString();
    }
}

// A frame saved far off the screen (a monitor since removed, another scale)
// comes back onto the screen, whole, in the corner nearest to where it was.
TEST_F(WindowManagerTest, FrameSavedOffEveryScreenComesBackOntoIt) {
    const Saved placed = parsed(runOnce());
    ASSERT_FALSE(placed.frame.isEmpty());
    // The window's own size, and its frame as the window manager draws it.
    const QSize content = QRect(placed.content, placed.frame.bottomRight()).size();
    const QSize frame = content.grownBy(borders_);
    ASSERT_GT(borders_.top(), 0) << "no title bar";
    save(QStringLiteral("5000 3000 %1 %2 %3 %4")
             .arg(frame.width())
             .arg(frame.height())
             .arg(borders_.left())
             .arg(borders_.top()));
    const QString text = runOnce();
    const Saved back = parsed(text);
    ASSERT_FALSE(back.frame.isEmpty()) << text.toStdString();
    // Whole, in the bottom right corner of the 1280 x 800 screen.
    EXPECT_EQ(QRect(back.content - QPoint(borders_.left(), borders_.top()), frame),
              QRect(QPoint(1280 - frame.width(), 800 - frame.height()), frame))
        << text.toStdString();
}

} // namespace
