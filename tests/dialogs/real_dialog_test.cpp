// The alerts as real Qt dialogs over the shown setup window: keys, where they
// open, their size, icon, buttons, and where the keyboard focus goes.
#include "dialogs/QtAlertRunner.h"
#include "support/ControllerFixture.h"
#include "support/WhenShown.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace {

// Types into the focused field (if any text is given), then presses key there.
std::function<void(QDialog*)> typeAndPress(int key, const QString& typed = QString()) {
    return [key, typed](QDialog* dialog) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : dialog;
        if (!typed.isEmpty()) {
            EXPECT_TRUE(qobject_cast<QLineEdit*>(target)) << target->metaObject()->className();
            QTest::keyClicks(target, typed);
        }
        QTest::keyClick(target, Qt::Key(key));
    };
}

QRect geometryIn(const QWidget* widget, const QWidget* ancestor) {
    return QRect(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
}

} // namespace

class RealDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        QApplication::setWindowIcon(QIcon(QStringLiteral(":/orbel_icon.png")));
        setup_.paths = machine_.paths();
        setup_.tools = Tools::forThisSystem();
        setup_.alerts = &runner_;
        controller_ = std::make_unique<SetupWindowController>(setup_);
        window()->move(40, 250); // alerts fit on the screen centred over it
        window()->show();
        window()->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
    }
    QMainWindow* window() const { return controller_->window(); }

    TempMachine machine_;
    QtAlertRunner runner_{
        [this]() -> QWidget* { return controller_ ? controller_->window() : nullptr; }};
    ControllerSetup setup_;
    std::unique_ptr<SetupWindowController> controller_;
};

TEST_F(RealDialogTest, ReturnConfirmsTheSummaryAndTheFieldPrompt) {
    whenShown(typeAndPress(Qt::Key_Return));
    EXPECT_TRUE(controller_->confirmSourceSummary({{"bimcloud_basic", "B", "http://b", "1"}}));
    whenShown(typeAndPress(Qt::Key_Return, " typed "));
    EXPECT_EQ(controller_->promptManyFields("T", "", {"a", "b"}, std::nullopt, {}),
              QStringList({"typed", ""}));
}

TEST_F(RealDialogTest, EscapeItselfCancelsThePrompt) {
    whenShown([](QDialog* dialog) {
        typeAndPress(Qt::Key_Escape, "typed")(dialog);
        EXPECT_FALSE(dialog->isVisible()) << "Escape left the dialog open";
    });
    EXPECT_EQ(controller_->promptManyFields("T", "", {"a"}, std::nullopt, {}), std::nullopt);
}

TEST_F(RealDialogTest, EachAlertOfAFlowOpensOverTheWindowAndHandsTheFocusBack) {
    // Two alerts in a row, as a flow shows them: the second opens right after
    // the first has closed, when no window is active in between.
    for (int i = 0; i < 2; ++i) {
        whenShown([this, i](QDialog* dialog) {
            EXPECT_EQ(dialog->parentWidget(), window()) << i;
            EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal) << i;
            const QPoint offset = dialog->geometry().center() - window()->geometry().center();
            EXPECT_LE(offset.manhattanLength(), 4) << i << ": not centred over the window";
            typeAndPress(Qt::Key_Return)(dialog);
        });
        EXPECT_TRUE(i == 0 ? controller_->confirmSetupIntro()
                           : controller_->confirmSourceSummary({}));
        EXPECT_TRUE(QTest::qWaitForWindowActive(window(), 1000)) << i;
    }
    // Keys reach the window again: Return presses Run now.
    int runs = 0;
    controller_->configureButton(controller_->runNowButton(), [&runs] { ++runs; });
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window(),
                    Qt::Key_Return);
    EXPECT_EQ(runs, 1);
}

TEST_F(RealDialogTest, AlertsKeepTheirSizeAndHaveNoMaximiseOrMinimiseButton) {
    whenShown([](QDialog* dialog) {
        const QSize shown = dialog->size();
        EXPECT_EQ(dialog->minimumSize(), shown);
        EXPECT_EQ(dialog->maximumSize(), shown);
        const Qt::WindowFlags flags = dialog->windowFlags();
        EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
        EXPECT_FALSE(flags & Qt::WindowMinimizeButtonHint);
        dialog->resize(shown * 2);
        EXPECT_EQ(dialog->size(), shown);
        typeAndPress(Qt::Key_Escape)(dialog);
    });
    EXPECT_FALSE(controller_->confirmSetupIntro());
}

TEST_F(RealDialogTest, WarningShowsTheAppIconWithABadgeAndTheTextWhereOtherAlertsHaveIt) {
    struct Seen {
        QImage icon;
        QRect iconFrame, messageFrame;
    };
    auto look = [](Seen& seen) {
        return [&seen](QDialog* dialog) {
            const auto* icon = dialog->findChild<QLabel*>(QStringLiteral("alertIcon"));
            const auto* message = dialog->findChild<QLabel*>(QStringLiteral("alertMessage"));
            ASSERT_TRUE(icon && message);
            seen.icon = icon->pixmap().toImage();
            seen.icon.setDevicePixelRatio(1);
            seen.iconFrame = geometryIn(icon, dialog);
            seen.messageFrame = geometryIn(message, dialog);
            typeAndPress(Qt::Key_Return)(dialog);
        };
    };
    Seen plain, warning;
    whenShown(look(plain));
    controller_->confirmSourceSummary({});
    whenShown(look(warning));
    controller_->confirmReachabilityWarnings({"HQ: bimsrv:28000"});

    EXPECT_EQ(plain.iconFrame.size(), QSize(64, 64));
    EXPECT_EQ(warning.iconFrame, plain.iconFrame);
    EXPECT_EQ(warning.messageFrame.topLeft(), plain.messageFrame.topLeft());
    // The warning's icon is the application icon, with a badge only at its
    // bottom right corner.
    ASSERT_EQ(warning.icon.size(), plain.icon.size());
    const int half = plain.icon.width() / 2;
    const QRect topLeft(0, 0, half, half), bottomRight(half, half, half, half);
    EXPECT_EQ(warning.icon.copy(topLeft), plain.icon.copy(topLeft));
    EXPECT_NE(warning.icon.copy(bottomRight), plain.icon.copy(bottomRight));
}

TEST_F(RealDialogTest, ButtonsGiveTheirTitlesRoomAndTakeNoFocusFromAClick) {
    Alert alert;
    alert.message = QStringLiteral("Update schedule");
    alert.buttons = {"Time only", "Edit sources + schedule", "Continue anyway", "Cancel setup",
                     "OK"};
    whenShown([](QDialog* dialog) {
        const QList<QPushButton*> buttons = dialog->findChildren<QPushButton*>();
        EXPECT_EQ(buttons.size(), 5);
        for (QPushButton* button : buttons) {
            const int title = button->fontMetrics().horizontalAdvance(button->text());
            EXPECT_GE(button->width() - title, 2 * 14) << button->text().toStdString();
            EXPECT_EQ(button->focusPolicy(), Qt::TabFocus) << button->text().toStdString();
        }
        typeAndPress(Qt::Key_Return)(dialog);
    });
    EXPECT_EQ(runner_.runModal(alert), 0);
}

TEST_F(RealDialogTest, TabAndShiftTabMoveTheFocusOutOfATextEditor) {
    QWidget form;
    form.setFixedSize(300, 120);
    auto* editor = new QPlainTextEdit(QStringLiteral("line"), &form);
    editor->setGeometry(0, 0, 300, 90);
    auto* field = new QLineEdit(&form);
    field->setGeometry(0, 96, 300, 22);
    Alert alert;
    alert.message = QStringLiteral("Edit monitored BIM sources");
    alert.accessory = &form;
    alert.buttons = {"OK", "Cancel"};
    whenShown([editor, field](QDialog* dialog) {
        editor->setFocus();
        QTest::keyClick(editor, Qt::Key_Tab);
        EXPECT_EQ(editor->toPlainText(), "line");
        EXPECT_EQ(QApplication::focusWidget(), field);
        QTest::keyClick(field, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), editor);
        typeAndPress(Qt::Key_Escape)(dialog);
    });
    EXPECT_EQ(runner_.runModal(alert), 1);
}
