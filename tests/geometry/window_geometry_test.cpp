/*
 * Checks the window's layout arithmetic as plain functions on sizes and rectangles: how big the
 * logo is drawn, where the logo, version line, five buttons and status line sit for a given window
 * size, the logs panel's frame, and the conversion of those frames to top-left coordinates. The
 * last test moves a saved window frame onto the screens at hand. Every expectation is an exact
 * rectangle, so the numbers encode the layout's fixed sizes: 14 for margins, 28 for button height,
 * 6 between rows and 10 between buttons.
 */
#include "geometry/WindowGeometry.h"

#include <gtest/gtest.h>

using namespace geometry;

// An input logo size and the size it should be shown at.
struct LogoCase {
    double w, h, shownW, shownH;
};

// Lets gtest name a failing parameter by its input size, such as 500x100.
void PrintTo(const LogoCase& c, std::ostream* os) {
    *os << c.w << "x" << c.h;
}

class LogoSizeTest : public ::testing::TestWithParam<LogoCase> {};

TEST_P(LogoSizeTest, ShrinksToFitWithoutEnlarging) {
    const LogoCase c = GetParam();
    const QSizeF shown = logoDisplaySize(c.w, c.h);
    EXPECT_EQ(shown.width(), c.shownW);
    EXPECT_EQ(shown.height(), c.shownH);
}

// The logo fits a 220 × 42 box by the smaller ratio and is never enlarged. 500 × 100 scales by 42
// / 100 = 0.42 to 210 × 42. 300 × 42 scales by 220 / 300 to 220 × 30.8, which rounds down to 30.
// 110 × 21 already fits and stays as it is. A zero or negative side gives 0 × 0.
INSTANTIATE_TEST_SUITE_P(Sizes, LogoSizeTest,
                         ::testing::Values(LogoCase{440, 84, 220, 42}, LogoCase{500, 100, 210, 42},
                                           LogoCase{300, 42, 220, 30}, LogoCase{110, 21, 110, 21},
                                           LogoCase{0, 84, 0, 0}, LogoCase{440, 0, 0, 0},
                                           LogoCase{-5, 10, 0, 0}, LogoCase{660, 126, 220, 42},
                                           // 221 / (221 / 220) is a hair below 220 in doubles:
                                           // rounding down gives 219, as designed.
                                           LogoCase{221, 1, 219, 0}));

TEST(WindowGeometry, ButtonRowAtDesignWidthWithLogo) {
    const double H = 188;
    // Frame y values count from the window's bottom edge.
    const Frames f = layoutFrames(QSizeF(520, H), QSizeF(220, 42));
    ASSERT_TRUE(f.logoShown);
    // The logo is right-aligned inside the 14-pixel margin: x = 520 - 14 - 220 = 286.
    EXPECT_EQ(f.logo, QRectF(520 - 14 - 220, H - 66, 220, 42));
    EXPECT_EQ(f.version, QRectF(14, H - 88, 492, 16));
    // The buttons start at the left margin with 10-pixel gaps, for example 14 + 89 + 10 = 113. The
    // middle two share a width.
    const double xs[] = {14, 113, 240, 367, 455};
    const double ws[] = {89, 117, 117, 78, 53};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f.buttons[size_t(i)], QRectF(xs[i], H - 122, ws[i], 28)) << "button " << i;
    }
    // The rows stack 6 apart. The buttons' top at H - 94 lies 6 below the version line's bottom at
    // H - 88, and the status line's top at H - 128 lies 6 below the buttons' bottom at H - 122.
    EXPECT_EQ(f.status, QRectF(14, H - 146, 492, 18));
    // In a 440-high window with a 42-high logo, the panel runs from the bottom margin at 14 up to
    // 294. That is the status line's bottom edge, 440 - 146.
    EXPECT_EQ(logsPanelFrame(QSizeF(520, 440), 42), QRectF(14, 14, 492, 280));
}

TEST(WindowGeometry, WithoutLogoEverythingMovesUp) {
    const double H = 440;
    const Frames f = layoutFrames(QSizeF(520, H), QSizeF(0, 0));
    EXPECT_FALSE(f.logoShown);
    // With no logo, the version line's top edge meets the top margin: y = H - 14 - 16.
    EXPECT_EQ(f.version.y(), H - 14 - 16);
    EXPECT_EQ(f.buttons[0].y(), f.version.y() - 6 - 28);
    const QRectF panel = logsPanelFrame(QSizeF(520, H), 0);
    // The panel's top edge meets the status line's bottom edge.
    EXPECT_EQ(panel.y() + panel.height(), f.status.y());
    // For H = 440 the panel is 338 high: 88 above it for the status, buttons and version, and 14
    // for the bottom margin.
    EXPECT_EQ(panel.height(), H - 88 - 14);
}

TEST(WindowGeometry, ButtonsNeverNarrowerThanMinimumAndPanelKeepsMinimumSize) {
    // At 100 wide the buttons cannot fit, yet each stays at least 48 wide.
    const Frames f = layoutFrames(QSizeF(100, 188), QSizeF(0, 0));
    for (const QRectF& b : f.buttons)
        EXPECT_GE(b.width(), 48);
    EXPECT_EQ(f.buttons[1].width(), f.buttons[2].width());
    // The panel keeps its 200 × 60 minimum even when the window is too small to hold it.
    EXPECT_EQ(logsPanelFrame(QSizeF(100, 100), 42), QRectF(14, 14, 200, 60));
}

TEST(WindowGeometry, WideContentDoesNotEnlargeButtons) {
    const Frames f = layoutFrames(QSizeF(900, 188), QSizeF(0, 0));
    // At 900 wide the first button is 100 and the last 60, against 89 and 53 at 520.
    EXPECT_EQ(f.buttons[0].width(), 100);
    EXPECT_EQ(f.buttons[4].width(), 60);
}

TEST(WindowGeometry, ConvertsBottomLeftFramesToTopLeft) {
    // Top-left y = H - y - height: 440 - 14 - 280 = 146 and 188 - 42 - 18 = 128.
    EXPECT_EQ(toTopLeft(QRectF(14, 14, 492, 280), 440), QRect(14, 146, 492, 280));
    EXPECT_EQ(toTopLeft(QRectF(14, 188 - 146, 492, 18), 188), QRect(14, 128, 492, 18));
}

// A saved frame goes back where it was when it lies on a screen, and onto the
// nearest screen otherwise, keeping its size where it fits.
TEST(PlaceOnScreensTest, KeepsAFrameOnAScreenAndBringsBackOneThatIsNot) {
    const QRect left(0, 0, 1920, 1050);     // below it a 30-pixel panel
    const QRect right(1920, 0, 1280, 1024); // a second screen to its right
    const struct {
        const char* name;
        QRect saved;
        QList<QRect> screens;
        QRect placed;
    } cases[] = {
        {"wholly on the first screen", {100, 200, 520, 210}, {left, right}, {100, 200, 520, 210}},
        {"wholly on the second screen", {2000, 50, 520, 210}, {left, right}, {2000, 50, 520, 210}},
        {"at the very corner", {1400, 840, 520, 210}, {left}, {1400, 840, 520, 210}},
        {"over the bottom panel", {100, 900, 520, 210}, {left}, {100, 840, 520, 210}},
        {"above the top edge", {100, -40, 520, 210}, {left}, {100, 0, 520, 210}},
        {"across both screens: the one it overlaps most",
         {1800, 100, 520, 210},
         {left, right},
         {1920, 100, 520, 210}},
        {"on a screen that was removed", {2600, 700, 520, 210}, {left}, {1400, 700, 520, 210}},
        {"far to the left of everything",
         {-5000, 300, 520, 210},
         {left, right},
         {0, 300, 520, 210}},
        {"nearest of two screens it does not touch",
         {3400, 500, 520, 210},
         {left, right},
         {2680, 500, 520, 210}},
        {"coordinates saved at twice the scale",
         {2800, 1600, 520, 210},
         {QRect(0, 0, 960, 525)},
         {440, 315, 520, 210}},
        {"larger than the screen: shrunk to it",
         {50, 50, 1100, 800},
         {QRect(0, 0, 800, 600)},
         {0, 0, 800, 600}},
        {"no screens: left as saved", {-5000, 300, 520, 210}, {}, {-5000, 300, 520, 210}},
        {"an empty screen is no place",
         {-5000, 300, 520, 210},
         {QRect(), left},
         {0, 300, 520, 210}},
    };
    // A frame is pushed inside its screen's bounds. "Over the bottom panel" moves to y = 1050 -
    // 210 = 840. "Across both screens" overlaps the right screen by 400 against 120 on the left,
    // so it moves to x = 1920. "Removed screen" becomes x = 1920 - 520 = 1400. The nearest screen
    // to x = 3400 is the right one, giving x = 3200 - 520 = 2680. With no screens the frame is
    // left alone, and an empty rectangle is not taken as a screen.
    for (const auto& c : cases)
        EXPECT_EQ(placeOnScreens(c.saved, c.screens), c.placed) << c.name;
}
