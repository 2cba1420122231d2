#include "support/ControllerFixture.h"

namespace {

class SourceValidationNotice : public ControllerFixture {
  protected:
    void expectOneNotice(const QString& informative) {
        ASSERT_EQ(shownAlerts().size(), 1u);
        const Alert& alert = shownAlerts().front();
        EXPECT_EQ(alert.message, "Check monitored BIM server details");
        EXPECT_EQ(alert.informative, informative);
        EXPECT_EQ(alert.style, AlertStyle::Warning);
        EXPECT_EQ(alert.buttons, QStringList{"OK"});
    }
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
