// The setup log on disk: only its owner may read it, and a disk that fills up
// is said once in the window, with the log resuming when there is room again.
#include "config/TinyTmpfs.h"
#include "support/ControllerFixture.h"

#include <QFile>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace {

mode_t modeOf(const QString& path) {
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return 07777;
    return status.st_mode & 07777;
}

} // namespace

class SetupLogTest : public ControllerFixture {};

// It names servers and users: new or found with a loose mode, it ends 0600
// with its earlier text kept.
TEST_F(SetupLogTest, FileIsTheOwnersAloneNewOrFound) {
    const struct {
        const char* earlier; // nullptr: no file yet
        mode_t mode;
    } cases[] = {{nullptr, 0}, {"earlier run\n", 0644}, {"earlier run\n", 0666}, {"", 0600}};
    for (const auto& c : cases) {
        const QString log = machine.paths().setupLog;
        QFile::remove(log);
        if (c.earlier) {
            machine.write(log, c.earlier);
            ASSERT_EQ(::chmod(QFile::encodeName(log).constData(), c.mode), 0);
        }
        {
            SetupWindowController ctl(setup());
            ctl.appendOutput("now\n");
        }
        EXPECT_EQ(modeOf(log), mode_t(0600)) << (c.earlier ? c.earlier : "(none)") << c.mode;
        EXPECT_EQ(readAllBytes(log), QByteArray(c.earlier ? c.earlier : "") + "now\n");
    }
}

// The disk fills while texts keep coming: the window says so in one ERROR
// line naming the file and the system's reason, and the file has every text
// but those of the outage once there is room again.
TEST_F(SetupLogTest, AFullDiskIsSaidOnceAndTheLogResumes) {
    TinyTmpfs disk(machine.paths().setupLogDir);
    if (!disk.mounted())
        GTEST_SKIP() << disk.whyNotMounted().toStdString();
    SetupWindowController& c = controller();
    c.appendOutput("before\n");
    disk.fill();
    // (Texts larger than a page: a small one may still fit the file's last page.)
    const QString lost = QString(9000, QLatin1Char('x')) + "\n";
    c.appendOutput(lost);
    c.appendOutput(lost);
    const QString error = "ERROR: the setup log " + machine.paths().setupLog +
                          " cannot be written: No space left on device\n";
    const QString resumed = "The setup log " + machine.paths().setupLog + " is written again.\n";
    EXPECT_EQ(outputs.filter("ERROR").size(), 1);
    EXPECT_EQ(outputs, (QStringList{"before\n", lost, error, lost}));
    ASSERT_TRUE(QFile::remove(disk.path() + "/.filler"));
    c.appendOutput("after\n");
    c.appendOutput("and on\n");
    EXPECT_EQ(outputs.filter("ERROR").size(), 1);
    EXPECT_EQ(outputs.mid(outputs.size() - 3), (QStringList{"after\n", resumed, "and on\n"}));
    EXPECT_EQ(readAllBytes(machine.paths().setupLog),
              ("before\nafter\n" + resumed + "and on\n").toUtf8());
    EXPECT_TRUE(c.outputText().contains(error));

    // A second outage is said again.
    disk.fill();
    c.appendOutput(lost);
    EXPECT_EQ(outputs.filter("ERROR").size(), 2);
}
