#include "app/WindowFrameStore.h"
#include "geometry/CocoaFrameText.h"
#include "support/ControllerFixture.h"

#include <QGuiApplication>
#include <QMainWindow>
#include <QScreen>

// macOS keeps the frame as NSWindow writes it, origin at the bottom left of
// the primary screen; these cases hold on every OS.
TEST(CocoaFrameTextTest, FlipsYWithThePrimaryScreenBothWays) {
    const int primaryHeight = 900;
    const QRect frame(100, 190, 520, 210); // top 190, bottom 400: 500 above the screen's bottom
    const QRect area(0, 25, 1440, 875);    // below a 25-point menu bar
    const QString text = cocoaframe::toText(frame, area, primaryHeight);
    EXPECT_EQ(text, "100 500 520 210 0 0 1440 875 ");
    EXPECT_EQ(cocoaframe::fromText(text, primaryHeight), frame);
    // A frame on a second screen above the primary one has a negative Qt y.
    const QRect above(10, -700, 520, 210);
    EXPECT_EQ(cocoaframe::fromText(cocoaframe::toText(above, area, primaryHeight), primaryHeight),
              above);
}

TEST(CocoaFrameTextTest, ReadsTheFirstFourNumbersOrNothing) {
    const struct {
        const char* text;
        std::optional<QRect> frame;
    } cases[] = {
        {"100 500 520 210", QRect(100, 190, 520, 210)},
        {"  100   500 520 210 0 0 1440 875 ", QRect(100, 190, 520, 210)},
        {"100.4 499.6 520 210 ", QRect(100, 190, 520, 210)},
        {"", std::nullopt},
        {"100 500 520", std::nullopt},
        {"100 500 wide 210", std::nullopt},
        {"100 500 -520 210", std::nullopt},
        {"1e300 500 520 210", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cocoaframe::fromText(QString::fromUtf8(c.text), 900), c.frame) << c.text;
}

class WindowFrameTest : public ControllerFixture {};

// The next run's window has the frame and the content where this run left
// them (the platform here draws a border: the content starts inside).
TEST_F(WindowFrameTest, FrameSavedByOneRunPlacesTheNext) {
    QRect frame, content;
    {
        SetupWindowController first(setup());
        first.window()->show();
        first.window()->move(40, 60);
        frame = first.window()->frameGeometry();
        content = first.window()->geometry();
    } // closing saves the frame
    QPoint offset;
    EXPECT_EQ(WindowFrameStore(machine.paths()).load(&offset)->topLeft(), QPoint(40, 60));
    EXPECT_EQ(offset, content.topLeft() - frame.topLeft());
    SetupWindowController second(setup());
    second.window()->show();
    EXPECT_EQ(second.window()->frameGeometry(), frame);
    EXPECT_EQ(second.window()->geometry(), content);
}

TEST_F(WindowFrameTest, WithoutAUsableSavedFrameTheWindowIsCentred) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    for (const QByteArray& saved :
         {QByteArray(),
          QByteArray("[General]\nNSWindow%20Frame%20ORBELZEVRASetupWindow=left top\n")}) {
        if (!saved.isEmpty())
            machine.write(machine.paths().windowStateFile, saved);
        EXPECT_FALSE(WindowFrameStore(machine.paths()).load().has_value());
        SetupWindowController c(setup());
        const QRect frame(c.window()->pos(), c.window()->size());
        EXPECT_LE(std::abs(frame.center().x() - area.center().x()), 1) << saved.constData();
        EXPECT_LE(std::abs(frame.center().y() - area.center().y()), 1) << saved.constData();
    }
}
