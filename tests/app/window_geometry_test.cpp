#include "app/WindowGeometry.h"

#include <gtest/gtest.h>

using namespace geometry;

struct LogoCase {
    double w, h, shownW, shownH;
};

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
    const Frames f = layoutFrames(QSizeF(520, H), QSizeF(220, 42));
    ASSERT_TRUE(f.logoShown);
    EXPECT_EQ(f.logo, QRectF(520 - 14 - 220, H - 66, 220, 42));
    EXPECT_EQ(f.version, QRectF(14, H - 88, 492, 16));
    const double xs[] = {14, 113, 240, 367, 455};
    const double ws[] = {89, 117, 117, 78, 53};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(f.buttons[size_t(i)], QRectF(xs[i], H - 122, ws[i], 28)) << "button " << i;
    }
    EXPECT_EQ(f.status, QRectF(14, H - 146, 492, 18));
    EXPECT_EQ(logsPanelFrame(QSizeF(520, 440), 42), QRectF(14, 14, 492, 280));
}

TEST(WindowGeometry, WithoutLogoEverythingMovesUp) {
    const double H = 440;
    const Frames f = layoutFrames(QSizeF(520, H), QSizeF(0, 0));
    EXPECT_FALSE(f.logoShown);
    EXPECT_EQ(f.version.y(), H - 14 - 16);
    EXPECT_EQ(f.buttons[0].y(), f.version.y() - 6 - 28);
    const QRectF panel = logsPanelFrame(QSizeF(520, H), 0);
    // The panel's top edge meets the status line's bottom edge.
    EXPECT_EQ(panel.y() + panel.height(), f.status.y());
    EXPECT_EQ(panel.height(), H - 88 - 14);
}

TEST(WindowGeometry, ButtonsNeverNarrowerThanMinimumAndPanelKeepsMinimumSize) {
    const Frames f = layoutFrames(QSizeF(100, 188), QSizeF(0, 0));
    for (const QRectF& b : f.buttons)
        EXPECT_GE(b.width(), 48);
    EXPECT_EQ(f.buttons[1].width(), f.buttons[2].width());
    EXPECT_EQ(logsPanelFrame(QSizeF(100, 100), 42), QRectF(14, 14, 200, 60));
}

TEST(WindowGeometry, WideContentDoesNotEnlargeButtons) {
    const Frames f = layoutFrames(QSizeF(900, 188), QSizeF(0, 0));
    EXPECT_EQ(f.buttons[0].width(), 100);
    EXPECT_EQ(f.buttons[4].width(), 60);
}

TEST(WindowGeometry, ConvertsBottomLeftFramesToTopLeft) {
    EXPECT_EQ(toTopLeft(QRectF(14, 14, 492, 280), 440), QRect(14, 146, 492, 280));
    EXPECT_EQ(toTopLeft(QRectF(14, 188 - 146, 492, 18), 188), QRect(14, 128, 492, 18));
}
