/*
 * Checks the warning notice the controller shows when a monitored BIM server source is refused,
 * whether the source comes from direct validation, from parsing source-list text or from
 * confirming the sources form. Each test queues answers with answerNext before the call that
 * raises dialogs, and the fixture records every shown alert, so the tests can compare its message,
 * informative text, style and buttons. The form test answers two dialogs in order: first the form,
 * filled by typing or pasting, then the notice.
 */
#include "dialogs/AlertInspection.h"
#include "sources/SourceRules.h"
#include "support/ControllerFixture.h"

#include <QApplication>
#include <QClipboard>
#include <QLineEdit>

namespace {

class SourceValidationNotice : public ControllerFixture {
  protected:
    // Requires exactly one alert so far. Because this is ASSERT_EQ, a wrong count stops the test
    // before front() is read.
    void expectOneNotice(const QString& informative) {
        ASSERT_EQ(shownAlerts().size(), 1u);
        const Alert& alert = shownAlerts().front();
        EXPECT_EQ(alert.message, "Check monitored BIM server details");
        EXPECT_EQ(alert.informative, informative);
        EXPECT_EQ(alert.style, AlertStyle::Warning);
        EXPECT_EQ(alert.buttons, QStringList{"OK"});
    }
    // Answer that presses button index 0, which is OK, the notice's only button.
    static std::optional<int> pressOk(const Alert&) { return 0; }
};

} // namespace

TEST_F(SourceValidationNotice, RejectedSourceShowsTheNoticeOnce) {
    answerNext(pressOk);
    EXPECT_FALSE(controller().validateMonitoredSource(
        {"bimcloud_saas", "T", "https://bim.acme.example", "-"}));
    expectOneNotice("BIMcloud SaaS must use the tenant URL, for example "
                    "https://tenant.bimcloud.com. The value for T is https://bim.acme.example.");
}

// No answer is queued here, and no alert may be recorded.
TEST_F(SourceValidationNotice, AcceptedSourceShowsNothing) {
    EXPECT_TRUE(controller().validateMonitoredSource(
        {"bimcloud_local", "S", "http://bim.acme.example", "28000"}));
    EXPECT_TRUE(shownAlerts().empty());
}

TEST_F(SourceValidationNotice, ParserShowsItsOwnAndTheValidationMessages) {
    answerNext(pressOk);
    EXPECT_EQ(controller().parseSourceListText("\nbimcloud_local|a|b"), std::nullopt);
    expectOneNotice("Line 2 is invalid. Expected: source_type|instance_label|url|port");
}

TEST_F(SourceValidationNotice, ParserRejectsTenantHostForLocalType) {
    answerNext(pressOk);
    EXPECT_EQ(controller().parseSourceListText("bimcloud_basic|B|x.bimcloud.com|"), std::nullopt);
    expectOneNotice("B looks like a BIMcloud SaaS tenant URL. Select it as BC SaaS, not as a local "
                    "BIMcloud or BIMcloud Basic source.");
}

// A label pasted with a line break, or a port holding "|", is refused when the
// sources form is confirmed, before any later dialog.
TEST_F(SourceValidationNotice, SourcesFormRefusesSeparatorsInAnyField) {
    const struct {
        const char* name;
        int field; // 0 label, 2 port
        QString typed;
        QString informative;
    } cases[] = {
        {"pasted two-line label", 0, "HQ\nbimcloud_local|x|http://evil.example|1",
         "The label HQ\nbimcloud_local|x|http://evil.example|1 contains \"|\" or a line break. "
         "A label cannot hold these characters; remove them from the label."},
        {"bar in the port", 2, "28000|1",
         "The port for - contains \"|\" or a line break. Enter the port number only, for "
         "example 28000."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = shownAlerts().size();
        // The first answer fills the three-field form: the URL goes in field 1, then the case's
        // text goes into the label (0) or port (2) field through the clipboard.
        answerNext([&c](const Alert& alert) -> std::optional<int> {
            const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
            // A form with any number of fields other than three gets no button answer.
            if (fields.size() != 3)
                return std::nullopt;
            fields.at(1)->setText("http://bim.acme.example");
            QLineEdit* field = fields.at(c.field);
            QApplication::clipboard()->setText(c.typed);
            field->clear();
            field->paste();
            // If the paste did not keep the text whole, setText puts it in, so the field holds the
            // exact text either way.
            if (field->text() != c.typed) // this platform's paste keeps one line only
                field->setText(c.typed);
            return 0;
        });
        answerNext(pressOk);
        EXPECT_EQ(controller().promptMonitoredSources(buildSourcePromptSpecs(0, 1, 0), {}),
                  std::nullopt);
        // Two new alerts are expected: the form itself and one notice. Counting from before keeps
        // each case apart from the one before it.
        ASSERT_EQ(shownAlerts().size() - before, 2u);
        EXPECT_EQ(shownAlerts().back().message, "Check monitored BIM server details");
        EXPECT_EQ(shownAlerts().back().informative, c.informative);
    }
}
