// The introduction, the source summary and the reachability warning.
#include "dialogs/AlertInspection.h"
#include "prompts/ConfirmationTexts.h"
#include "support/ControllerFixture.h"

namespace {

// Builds a scripted answer that ignores the alert and returns the given button index, or nullopt
// for an alert that was closed.
ScriptedAlertRunner::Answer press(std::optional<int> button) {
    return [button](const Alert&) { return button; };
}

// Answer table shared by the three dialogs: only the first button is yes.
const struct {
    std::optional<int> button;
    bool yes;
} answers[] = {{0, true}, {1, false}, {std::nullopt, false}};

} // namespace

class ConfirmationsTest : public ControllerFixture {};

TEST(ConfirmationTextsTest, IntroHasFourParagraphsWithExactlyThreeEmptyLines) {
    const QString text = setupIntroText();
    // Three blank lines between four paragraphs make six line feeds in all, so no paragraph spans
    // lines by itself and the text has no trailing line feed.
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

TEST(ConfirmationTextsTest, SummaryShowsTypeLabelUrlAndPortPerSource) {
    // Every summary starts with this instruction and a blank line, even with no sources, where the
    // head is all there is.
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
    // Each source gives two lines, type and label, then URL and port, with a blank line between
    // sources. A label "-" becomes "(no label)" and a port "-" becomes "no port", while "--",
    // "-1", an empty port and an unknown type name are printed as given.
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

TEST_F(ConfirmationsTest, EachDialogHasItsTextsAndOnlyTheFirstButtonConfirms) {
    const QList<MonitoredSource> sources = {{"bimcloud_basic", "B", "http://b", "28000"}};
    // The three confirmations each show one alert and take one queued answer in order, so three
    // answers are queued per round; three rounds give the nine alerts counted below, and the texts
    // are checked on the first round's.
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

// An empty warning list counts as confirmed without showing any alert, so no answer is queued.
TEST_F(ConfirmationsTest, NoReachabilityWarningsMeansNoDialog) {
    EXPECT_TRUE(controller().confirmReachabilityWarnings({}));
    EXPECT_TRUE(shownAlerts().empty());
}
