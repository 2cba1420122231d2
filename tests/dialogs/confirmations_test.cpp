// The introduction, the source summary and the reachability warning.
#include "dialogs/ConfirmationTexts.h"
#include "platform/AlertInspection.h"
#include "platform/QtAlertRunner.h"
#include "support/ControllerFixture.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>

namespace {

// Gives a scripted answer that returns the given button index for any alert; nullopt is passed
// through as the answer.
ScriptedAlertRunner::Answer press(std::optional<int> button) {
    return [button](const Alert&) { return button; };
}

// Answer table shared by the three dialogs: only the first button is yes.
const struct {
    std::optional<int> button;
    bool yes;
} answers[] = {{0, true}, {1, false}, {std::nullopt, false}};

} // namespace

// Tests here queue answers with answerNext and inspect shownAlerts, both from ControllerFixture.
class ConfirmationsTest : public ControllerFixture {};

// Three separators of two line feeds account for all six line feeds, so no paragraph contains a
// line break and the text has no trailing newline.
TEST(ConfirmationTextsTest, IntroHasFourParagraphsWithExactlyThreeEmptyLines) {
    const QString text = setupIntroText();
    EXPECT_EQ(text.count("\n\n"), 3);
    EXPECT_FALSE(text.contains("\n\n\n"));
    EXPECT_EQ(text.count('\n'), 6);
    EXPECT_FALSE(text.endsWith('\n'));
    const QStringList paragraphs = text.split("\n\n");
    ASSERT_EQ(paragraphs.size(), 4);
    EXPECT_EQ(paragraphs.at(0), "This setup connects one Mac to one or more BIMcloud sources and "
                                "sends scheduled ZEVRA audits to the ORBEL portal.");
    EXPECT_TRUE(paragraphs.at(1).startsWith("Supported collector host: Apple Silicon Mac"));
    EXPECT_TRUE(paragraphs.at(1).endsWith("can log in and access project data."));
    EXPECT_TRUE(paragraphs.at(2).endsWith("Leave the browser window open; it will close "
                                          "automatically."));
    EXPECT_EQ(paragraphs.at(3), "If prompted, allow ORBEL ZEVRA to modify apps on your Mac.");
}

// Each source gives two lines, type then label, and URL then port, with a blank line between
// sources. A "-" label shows as "(no label)" and a "-" port as "no port". Any other label or port
// is shown as it is, and an unknown type shows its raw name. An empty list leaves only the heading
// and its blank line.
TEST(ConfirmationTextsTest, SummaryShowsTypeLabelUrlAndPortPerSource) {
    const QString head =
        "Check that each source is matched to the correct URL before continuing.\n\n";
    const struct {
        QList<MonitoredSource> sources;
        QString entries;
    } cases[] = {
        {{{"bimcloud_local", "HQ", "http://bimsrv", "28000"},
          {"bimcloud_saas", "-", "https://acme.bimcloud.com", "-"}},
         "BIMcloud / HQ\nhttp://bimsrv / port 28000\n\n"
         "BIMcloud SaaS / (no label)\nhttps://acme.bimcloud.com / no port"},
        {{{"bimcloud_basic", "--", "http://b", "-1"}}, "BIMcloud Basic / --\nhttp://b / port -1"},
        {{{"mystery", "M", "http://m", ""}}, "mystery / M\nhttp://m / port "},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sourceSummaryText(c.sources), head + c.entries);
}

TEST(ConfirmationTextsTest, ReachabilityTextListsOneWarningPerLine) {
    EXPECT_EQ(reachabilityWarningsText(
                  {"HQ: bimsrv:28000", "x: could not parse host or port from http://"}),
              "The following endpoints did not accept a quick connection check:\n\n"
              "HQ: bimsrv:28000\nx: could not parse host or port from http://\n\n"
              "If these servers open normally in a browser, this may be transient and you can "
              "continue. Otherwise cancel and correct the URL, protocol, or port.");
}

// Three answers are queued per round, one per dialog in call order, so three rounds show nine
// alerts; only the first round's three are inspected for their texts.
TEST_F(ConfirmationsTest, EachDialogHasItsTextsAndOnlyTheFirstButtonConfirms) {
    const QList<MonitoredSource> sources = {{"bimcloud_basic", "B", "http://b", "28000"}};
    for (const auto& a : answers) {
        answerNext(press(a.button));
        answerNext(press(a.button));
        answerNext(press(a.button));
        EXPECT_EQ(controller().confirmSetupIntro(), a.yes);
        EXPECT_EQ(controller().confirmSourceSummary(sources), a.yes);
        EXPECT_EQ(controller().confirmReachabilityWarnings({"B: b:28000"}), a.yes);
    }
    ASSERT_EQ(shownAlerts().size(), 9u);
    const Alert& intro = shownAlerts().at(0);
    EXPECT_EQ(intro.message, "Set up ORBEL ZEVRA Collector");
    EXPECT_EQ(intro.informative, setupIntroText());
    EXPECT_EQ(intro.style, AlertStyle::Default);
    EXPECT_EQ(intro.buttons, QStringList({"Continue", "Cancel"}));
    EXPECT_EQ(intro.accessory, nullptr);
    const Alert& summary = shownAlerts().at(1);
    EXPECT_EQ(summary.message, "Confirm monitored sources");
    EXPECT_EQ(summary.informative, sourceSummaryText(sources));
    EXPECT_EQ(summary.style, AlertStyle::Default);
    EXPECT_EQ(summary.buttons, QStringList({"Continue", "Go back"}));
    const Alert& warning = shownAlerts().at(2);
    EXPECT_EQ(warning.message, "Some local BIMcloud sources did not respond");
    EXPECT_EQ(warning.informative, reachabilityWarningsText({"B: b:28000"}));
    EXPECT_EQ(warning.style, AlertStyle::Warning);
    EXPECT_EQ(warning.buttons, QStringList({"Continue anyway", "Cancel setup"}));
}

// An empty warning list returns true without showing anything, so no answer needs to be queued.
TEST_F(ConfirmationsTest, NoReachabilityWarningsMeansNoDialog) {
    EXPECT_TRUE(controller().confirmReachabilityWarnings({}));
    EXPECT_TRUE(shownAlerts().empty());
}

// With the real dialogs: Return presses the first button, also from inside a
// text field of the accessory; Escape answers "Cancel".
class RealDialogTest : public ::testing::Test {
  protected:
    // Uses a real QtAlertRunner rather than the scripted one, so actual Qt dialogs open and key
    // events drive them.
    void SetUp() override {
        setup_.paths = machine_.paths();
        setup_.tools = Tools::forThisSystem();
        setup_.alerts = &runner_;
        controller_ = std::make_unique<SetupWindowController>(setup_);
    }
    // Once the dialog is up and active, optionally types text into the widget
    // that has the keyboard focus (which must then be a text field), then
    // presses key. A dialog that the key did not close is closed.
    static void whenShown(int key, const QString& typed = QString(), int triesLeft = 200) {
        // Retries every 5 ms, up to 200 times, until a modal widget exists and is the active
        // window, because the dialog opens only once the call under test starts waiting on it.
        QTimer::singleShot(5, [key, typed, triesLeft] {
            QWidget* dialog = QApplication::activeModalWidget();
            if ((!dialog || QApplication::activeWindow() != dialog) && triesLeft > 0) {
                whenShown(key, typed, triesLeft - 1);
                return;
            }
            // When the retries run out without a dialog, the test fails here.
            ASSERT_NE(dialog, nullptr);
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : dialog;
            if (!typed.isEmpty()) {
                EXPECT_TRUE(qobject_cast<QLineEdit*>(target)) << target->metaObject()->className();
                // A key press with key code 0 and text delivers that text as typed input to the
                // focused field.
                QKeyEvent text(QEvent::KeyPress, 0, Qt::NoModifier, typed);
                QApplication::sendEvent(target, &text);
            }
            QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
            QApplication::sendEvent(target, &press);
            // A dialog still open is closed on the next event-loop turn, so the call under test
            // returns instead of hanging.
            if (QApplication::activeModalWidget() == dialog)
                QTimer::singleShot(0, dialog, [dialog] { dialog->close(); });
        });
    }
    TempMachine machine_;
    QtAlertRunner runner_;
    ControllerSetup setup_;
    std::unique_ptr<SetupWindowController> controller_;
};

// Return in the prompt's first field accepts every field: " typed " comes back trimmed, and the
// untouched second field comes back empty.
TEST_F(RealDialogTest, ReturnConfirmsTheSummaryAndTheFieldPrompt) {
    whenShown(Qt::Key_Return);
    EXPECT_TRUE(controller_->confirmSourceSummary({{"bimcloud_basic", "B", "http://b", "1"}}));
    whenShown(Qt::Key_Return, " typed ");
    EXPECT_EQ(controller_->promptManyFields("T", "", {"a", "b"}, std::nullopt, {}),
              QStringList({"typed", ""}));
}

// Escape makes the prompt return nullopt even though text was typed.
TEST_F(RealDialogTest, EscapeCancelsThePrompt) {
    whenShown(Qt::Key_Escape, "typed");
    EXPECT_EQ(controller_->promptManyFields("T", "", {"a"}, std::nullopt, {}), std::nullopt);
}
