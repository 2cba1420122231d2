// The application's button style: keyboard focus that shows and is not
// mistaken for the default button, and no focus left behind by a click.
#include "dialogs/FocusRingStyle.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// The outermost band of a button's image, where the default button has its ring.
QList<QRgb> edge(const QImage& image, int band = 2) {
    QList<QRgb> pixels;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (x < band || y < band || x >= image.width() - band || y >= image.height() - band)
                pixels.append(image.pixel(x, y));
    return pixels;
}

class FocusRingTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (QWidget* w : {static_cast<QWidget*>(field), static_cast<QWidget*>(plain),
                           static_cast<QWidget*>(byDefault), static_cast<QWidget*>(focused)}) {
            w->setStyle(&style);
            w->setFixedSize(140, 28);
            layout->addWidget(w);
        }
        byDefault->setDefault(true);
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        field->setFocus(Qt::MouseFocusReason);
    }

    FocusRingStyle style;
    QWidget window;
    QVBoxLayout* layout = new QVBoxLayout(&window);
    QLineEdit* field = new QLineEdit;
    QPushButton* plain = new QPushButton(QStringLiteral("Continue"));
    QPushButton* byDefault = new QPushButton(QStringLiteral("Continue"));
    QPushButton* focused = new QPushButton(QStringLiteral("Continue"));
};

} // namespace

TEST_F(FocusRingTest, TabShowsARingThatIsNotTheDefaultButtonsRing) {
    for (int i = 0; i < 3 && QApplication::focusWidget() != focused; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), focused);
    const QImage plainImage = plain->grab().toImage();
    const QImage defaultImage = byDefault->grab().toImage();
    const QImage focusedImage = focused->grab().toImage();

    EXPECT_NE(focusedImage, plainImage) << "keyboard focus does not show";
    EXPECT_NE(focusedImage, defaultImage);
    EXPECT_NE(edge(defaultImage), edge(plainImage)) << "the default button has no ring";
    EXPECT_EQ(edge(focusedImage), edge(plainImage)) << "focus drawn as the default button's ring";
}

TEST_F(FocusRingTest, AClickedButtonTakesNoFocus) {
    QTest::keyClick(field, Qt::Key_Tab); // keyboard focus changes make rings show from now on
    field->setFocus(Qt::MouseFocusReason);
    int clicks = 0;
    QObject::connect(plain, &QPushButton::clicked, [&clicks] { ++clicks; });
    QTest::mouseClick(plain, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(plain->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), field);
}
