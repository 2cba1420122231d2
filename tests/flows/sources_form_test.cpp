// The monitored-sources form: layout, pre-filling, and the sources read back.
#include "dialogs/AlertInspection.h"
#include "sources/SourceRules.h"
#include "sources/SourceSettings.h"
#include "support/ControllerFixture.h"

#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

// The fields of one form row, in reading order.
struct RowFields {
    QLineEdit* label;
    QLineEdit* url;
    QLineEdit* port;
};

// Groups the accessory's line edits three at a time, relying on inspectAccessory listing them in
// reading order (label, URL, port). Fields left over that cannot make a whole row are dropped by
// the i + 2 < size test: seven fields give two rows.
QList<RowFields> formRows(const Alert& alert) {
    const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
    QList<RowFields> rows;
    for (int i = 0; i + 2 < fields.size(); i += 3)
        rows.append({fields.at(i), fields.at(i + 1), fields.at(i + 2)});
    return rows;
}

// Types (label, URL, port) into each row, leaving a row untouched for an empty
// entry, and presses OK.
ScriptedAlertRunner::Answer fillRows(QList<QStringList> typed) {
    // The list is captured by value because the answer runs later, when the controller shows the
    // form. The loop is bounded by both counts, so a row-count mismatch fails the EXPECT_EQ
    // without indexing past either list. Returning 0 presses the first button, OK.
    return [typed](const Alert& alert) -> std::optional<int> {
        const QList<RowFields> rows = formRows(alert);
        EXPECT_EQ(rows.size(), typed.size());
        for (int i = 0; i < typed.size() && i < rows.size(); ++i) {
            if (typed.at(i).isEmpty())
                continue;
            rows.at(i).label->setText(typed.at(i).at(0));
            rows.at(i).url->setText(typed.at(i).at(1));
            // Only editable port fields are typed into, so a SaaS row keeps its "No port" text.
            // Each non-empty entry must still hold three strings because at(2) is read for
            // editable rows.
            if (isEditableField(rows.at(i).port))
                rows.at(i).port->setText(typed.at(i).at(2));
        }
        return 0;
    };
}

// A URL ending in the SaaS tenant host suffix, used as the prefilled SaaS source.
const QString tenantUrl = QStringLiteral("https://acme") + saasTenantHostSuffix;

} // namespace

// Each test first queues answers with answerNext and then calls promptMonitoredSources. An answer
// receives the alert and returns the index of the button pressed: 0 is OK and 1 is Cancel.
class SourcesFormTest : public ControllerFixture {};

TEST_F(SourcesFormTest, ThreeRowFormLayoutConvertedToTopLeft) {
    // Thirty pixels per row plus 34 for the header and margins: 124 for three rows. The scrolling
    // test's 424, 454 and 934 follow the same rule.
    constexpr int height = 30 * 3 + 34;
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "Monitored BIM servers");
        EXPECT_EQ(alert.informative,
                  "Ensure self-hosted BIMcloud or BIMcloud Basic server addresses include the "
                  "correct URL and protocol, either http:// or https://, to match the server "
                  "setup. BIMcloud SaaS uses the tenant URL only and does not use a port.");
        EXPECT_EQ(alert.buttons, QStringList({"OK", "Cancel"}));
        EXPECT_EQ(alert.style, AlertStyle::Default);
        // With three rows the accessory is the form itself. A scroll area wraps it only from 14
        // rows.
        EXPECT_EQ(qobject_cast<QScrollArea*>(alert.accessory), nullptr);
        EXPECT_EQ(alert.accessory->size(), QSize(680, height));

        // The first four labels are the column headers and the rest are one type label per row,
        // hence 4 + 3.
        const QList<QLabel*> labels = inspectAccessory(alert.accessory).labels;
        EXPECT_EQ(labels.size(), 4 + 3);
        // Headers at y = H - 20 from the bottom, 18 high: 2 from the top.
        const struct {
            QString text;
            QRect frame;
        } headers[] = {{"Type", {0, 2, 82, 18}},
                       {"Optional label", {90, 2, 145, 18}},
                       {"URL", {245, 2, 275, 18}},
                       {"Port", {530, 2, 110, 18}}};
        for (int i = 0; i < 4 && i < labels.size(); ++i) {
            EXPECT_EQ(labels.at(i)->text(), headers[i].text);
            EXPECT_EQ(labels.at(i)->geometry(), headers[i].frame);
            EXPECT_TRUE(labels.at(i)->font().bold());
            EXPECT_EQ(labels.at(i)->font().pixelSize(), 11);
        }
        // buildSourcePromptSpecs(2, 0, 1) gives two BIMcloud Basic rows, no local rows and one
        // SaaS row. Each type's rows are numbered within that type.
        const QStringList typeTexts = {"BCB 1/2", "BCB 2/2", "BC SaaS 1/1"};
        const QList<RowFields> rows = formRows(alert);
        EXPECT_EQ(rows.size(), 3);
        for (int i = 0; i < 3 && 4 + i < labels.size() && i < rows.size(); ++i) {
            // Row i: Y = H - 26 - 30 (i + 1); label at Y + 4 (20 high), fields at Y + 2 (22 high).
            const int y = height - 26 - 30 * (i + 1);
            const QLabel* type = labels.at(4 + i);
            EXPECT_EQ(type->text(), typeTexts.at(i));
            // Bottom-left frames become top-left as top = H - (bottom + height). For row 0, y =
            // 124 - 26 - 30 = 68, so the type label's top is 124 - 72 - 20 = 32 and the fields'
            // top is 124 - 70 - 22 = 32. Rows 1 and 2 land at 62 and 92.
            EXPECT_EQ(type->geometry(), QRect(0, height - (y + 4) - 20, 82, 20));
            EXPECT_FALSE(type->font().bold());
            EXPECT_EQ(type->font().pixelSize(), 12);
            EXPECT_EQ(rows.at(i).label->geometry(), QRect(90, height - (y + 2) - 22, 145, 22));
            EXPECT_EQ(rows.at(i).url->geometry(), QRect(245, height - (y + 2) - 22, 275, 22));
            EXPECT_EQ(rows.at(i).port->geometry(), QRect(530, height - (y + 2) - 22, 110, 22));
            EXPECT_EQ(rows.at(i).label->placeholderText(), "Optional label");
            EXPECT_TRUE(rows.at(i).label->text().isEmpty());
            EXPECT_TRUE(rows.at(i).url->text().isEmpty());
        }
        // Guarded so that a wrong row count, already reported above, cannot index out of range.
        if (rows.size() == 3) {
            EXPECT_EQ(rows.at(0).url->placeholderText(), "https://" + exampleSelfHostedHost);
            EXPECT_EQ(rows.at(0).port->placeholderText(), "28000");
            EXPECT_TRUE(rows.at(0).port->text().isEmpty());
            EXPECT_TRUE(isEditableField(rows.at(0).port));
            EXPECT_EQ(rows.at(2).url->placeholderText(), "https://tenant" + saasTenantHostSuffix);
            const QLineEdit* saasPort = rows.at(2).port;
            // The SaaS row's port is shown as read-only text with no frame and a fully transparent
            // background.
            EXPECT_EQ(saasPort->text(), "No port");
            EXPECT_FALSE(isEditableField(saasPort));
            EXPECT_FALSE(saasPort->hasFrame());
            EXPECT_EQ(saasPort->palette().color(QPalette::Base).alpha(), 0);
        }
        // Cancel, so the prompt returns nothing, as the next line expects.
        return 1;
    });
    EXPECT_FALSE(controller().promptMonitoredSources(buildSourcePromptSpecs(2, 0, 1), {}));
}

TEST_F(SourcesFormTest, FourteenRowsAndMoreScrollFromTheTop) {
    const struct {
        int rows;
        int formHeight;
        bool scrolls;
    } cases[] = {{13, 424, false}, {14, 454, true}, {30, 934, true}};
    for (const auto& c : cases) {
        answerNext([&c](const Alert& alert) -> std::optional<int> {
            auto* scroll = qobject_cast<QScrollArea*>(alert.accessory);
            EXPECT_EQ(scroll != nullptr, c.scrolls) << c.rows;
            if (!scroll) {
                EXPECT_EQ(alert.accessory->size(), QSize(680, c.formHeight));
                return 1;
            }
            EXPECT_EQ(scroll->size(), QSize(680, 430));
            EXPECT_EQ(scroll->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
            EXPECT_NE(scroll->frameShape(), QFrame::NoFrame);
            QWidget* form = scroll->widget();
            EXPECT_EQ(form->size(), QSize(680, c.formHeight));
            scroll->show(); // as in the dialog: lays the scroll bar out
            QCoreApplication::processEvents();
            // A form taller than the viewport gives the scroll bar a positive range. A value of 0
            // means the view starts at the top.
            EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
            EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
            const QLabel* header = inspectAccessory(form).labels.first();
            EXPECT_EQ(header->text(), "Type");
            // The "Type" header sits at its unscrolled place (0, 2) in the viewport, which
            // confirms the view starts at the top.
            EXPECT_EQ(header->mapTo(scroll->viewport(), QPoint(0, 0)), QPoint(0, 2));
            const QLineEdit* last = inspectAccessory(form).fields.last();
            // QRect::bottom() is top + height - 1, hence the + 1. The last field ends 10 pixels
            // above the form's bottom edge.
            EXPECT_EQ(last->geometry().bottom() + 1, c.formHeight - 10);
            scroll->hide();
            return 1;
        });
        EXPECT_FALSE(controller().promptMonitoredSources(buildSourcePromptSpecs(c.rows, 0, 0), {}));
    }
}

TEST_F(SourcesFormTest, PrefillsTheKthRowOfATypeWithTheKthSourceOfThatType) {
    // The SaaS source comes first and the local one matches no row, since these specs have no
    // local rows. A "-" label or port is how an empty value is stored.
    const MonitoredSource saas{"bimcloud_saas", "Cloud", tenantUrl, "-"};
    const MonitoredSource b1{"bimcloud_basic", "B1", "http://b1", "28001"};
    const MonitoredSource b2{"bimcloud_basic", "-", "https://b2", "28002"};
    const MonitoredSource selfHosted{"bimcloud_local", "L", "http://l", "28000"};
    answerNext([&](const Alert& alert) -> std::optional<int> {
        const QList<RowFields> rows = formRows(alert);
        EXPECT_EQ(rows.size(), 3);
        if (rows.size() != 3)
            return 1;
        const struct {
            QString label, url, port;
        } expected[] = {{"B1", "http://b1", "28001"},
                        {"", "https://b2", "28002"},
                        {"Cloud", tenantUrl, "No port"}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(rows.at(i).label->text(), expected[i].label) << i;
            EXPECT_EQ(rows.at(i).url->text(), expected[i].url) << i;
            EXPECT_EQ(rows.at(i).port->text(), expected[i].port) << i;
        }
        return 0;
    });
    const auto sources = controller().promptMonitoredSources(buildSourcePromptSpecs(2, 0, 1),
                                                             {saas, b1, b2, selfHosted});
    // The result follows the form's row order, not the order of the sources passed in, and the
    // unmatched local source is dropped.
    EXPECT_EQ(sources, QList<MonitoredSource>({b1, b2, saas}));
}

TEST_F(SourcesFormTest, RowsAreReadTrimmedNormalisedAndWithDefaultPorts) {
    const struct {
        QList<SourcePromptSpec> specs;
        QList<QStringList> typed; // label, URL, port per row
        QList<MonitoredSource> expected;
    } cases[] = {
        {buildSourcePromptSpecs(1, 1, 0),
         {{"  HQ ", "bimsrv:28000/", ""}, {"", " HTTPS://bc.lan/ ", " 9000 "}},
         {{"bimcloud_basic", "HQ", "http://bimsrv:28000", "28000"},
          {"bimcloud_local", "-", "HTTPS://bc.lan", "9000"}}},
        {buildSourcePromptSpecs(0, 1, 1),
         {{"\t", "bc.lan", "not-a-number"}, {" Cloud ", "acme" + saasTenantHostSuffix, ""}},
         {{"bimcloud_local", "-", "http://bc.lan", "not-a-number"},
          {"bimcloud_saas", "Cloud", "https://acme" + saasTenantHostSuffix, "-"}}},
    };
    for (const auto& c : cases) {
        answerNext(fillRows(c.typed));
        EXPECT_EQ(controller().promptMonitoredSources(c.specs, {}), c.expected);
    }
    // shownAlerts counts every alert shown, so two means one form per case.
    EXPECT_EQ(shownAlerts().size(), 2u); // the two forms, no notice
}

TEST_F(SourcesFormTest, SaasRowGivesNoPortWhateverItsFieldHolds) {
    answerNext([](const Alert& alert) -> std::optional<int> {
        const RowFields row = formRows(alert).at(0);
        row.url->setText("acme" + saasTenantHostSuffix);
        // The resulting SaaS source still has port "-".
        row.port->setText("443"); // not editable by the user; ignored even when changed
        return 0;
    });
    const auto sources = controller().promptMonitoredSources(buildSourcePromptSpecs(0, 0, 1), {});
    ASSERT_TRUE(sources);
    EXPECT_EQ(sources->at(0).port, "-");
}

TEST_F(SourcesFormTest, NoPortFieldIsPassedByTabShowsNoSelectionAndKeepsTheRowsFont) {
    answerNext([](const Alert& alert) -> std::optional<int> {
        const QList<RowFields> rows = formRows(alert);
        const RowFields saas = rows.at(1);
        // The form is shown and activated as a real window so that focus, key and mouse events
        // reach it. Rows are Basic then SaaS, so row 1 is the SaaS row.
        alert.accessory->show();
        alert.accessory->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(alert.accessory));
        saas.url->setFocus(Qt::TabFocusReason);
        QTest::keyClick(saas.url, Qt::Key_Tab);
        // Tab from the SaaS URL must pass over its read-only port field.
        EXPECT_NE(QApplication::focusWidget(), saas.port);
        // As the window system delivers it: to the window, at the field's place.
        QTest::mouseDClick(alert.accessory->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                           saas.port->mapTo(alert.accessory, QPoint(10, 11)));
        // A double-click on the port field neither selects its "No port" text nor gives it focus.
        EXPECT_FALSE(saas.port->hasSelectedText());
        EXPECT_NE(QApplication::focusWidget(), saas.port);
        // The port field keeps the same font as the row's other fields and as an editable port
        // field.
        EXPECT_EQ(saas.port->font(), saas.url->font());
        EXPECT_EQ(saas.port->font(), rows.at(0).port->font());
        alert.accessory->hide();
        return 1;
    });
    controller().promptMonitoredSources(buildSourcePromptSpecs(1, 0, 1), {});
}

TEST_F(SourcesFormTest, AnEmptyUrlEndsTheFormWithoutAnyNotice) {
    const QList<QList<QStringList>> cases = {
        {{"A", "/", ""}, {"S", "http://not-a-tenant", ""}}, // rows after it are not looked at
        {{"A", "http://a", ""}, {"", " // ", ""}},
        {{"A", "", ""}, {"", "acme" + saasTenantHostSuffix, ""}},
    };
    for (const auto& typed : cases) {
        answerNext(fillRows(typed));
        EXPECT_EQ(controller().promptMonitoredSources(buildSourcePromptSpecs(1, 0, 1), {}),
                  std::nullopt);
    }
    // Three forms and no notice: an empty URL shows nothing beyond the form.
    EXPECT_EQ(shownAlerts().size(), 3u); // only the forms
}

TEST_F(SourcesFormTest, AValidationFailureShowsExactlyOneNotice) {
    answerNext(
        fillRows({{"A", "acme" + saasTenantHostSuffix, ""}, {"S", "http://not-a-tenant", ""}}));
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "Check monitored BIM server details");
        EXPECT_EQ(alert.informative, "A looks like a BIMcloud SaaS tenant URL. Select it as BC "
                                     "SaaS, not as a local BIMcloud or BIMcloud Basic source.");
        EXPECT_EQ(alert.buttons, QStringList({"OK"}));
        return 0;
    });
    EXPECT_EQ(controller().promptMonitoredSources(buildSourcePromptSpecs(1, 0, 1), {}),
              std::nullopt);
    // The form plus a single notice, although two rows are invalid.
    EXPECT_EQ(shownAlerts().size(), 2u);
}

TEST_F(SourcesFormTest, CancelGivesNothingWhateverWasTyped) {
    // Both Cancel (1) and an answer with no button give no result, even after a URL was typed.
    for (const std::optional<int> button : {std::optional<int>(1), std::optional<int>()}) {
        answerNext([button](const Alert& alert) -> std::optional<int> {
            formRows(alert).at(0).url->setText("http://a");
            return button;
        });
        EXPECT_EQ(controller().promptMonitoredSources(buildSourcePromptSpecs(1, 0, 0), {}),
                  std::nullopt);
    }
}
