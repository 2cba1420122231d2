// The four value prompts: their fields, and what they return for what was typed.
#include "dialogs/AlertInspection.h"
#include "support/ControllerFixture.h"

#include <QLabel>
#include <QLineEdit>

namespace {

// Types the given texts into the accessory's fields (in reading order) and
// presses the button at the given index (nothing: the alert was closed).
ScriptedAlertRunner::Answer typeAndPress(QStringList texts, std::optional<int> button = 0) {
    // The fields are filled before the button is returned, so the controller reads them after the
    // alert closes, as typed by a user; surplus texts or surplus fields are left untouched.
    return [texts, button](const Alert& alert) -> std::optional<int> {
        const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
        for (int i = 0; i < texts.size() && i < fields.size(); ++i)
            fields.at(i)->setText(texts.at(i));
        return button;
    };
}

} // namespace

class FieldPromptsTest : public ControllerFixture {};

TEST_F(FieldPromptsTest, ManyFieldsAreStackedTopDownWithTheirPlaceholdersAndInitialValues) {
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "Client");
        EXPECT_EQ(alert.informative, "Who is this for?");
        EXPECT_EQ(alert.buttons, QStringList({"OK", "Cancel"}));
        // The height is 24 per field plus 8: three fields give 80.
        EXPECT_EQ(alert.accessory->size(), QSize(360, 3 * 24 + 8));
        const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
        EXPECT_EQ(fields.size(), 3);
        // Designed at y = (n - 1 - i) * 24 from the bottom of an 80-high view.
        for (int i = 0; i < fields.size(); ++i) {
            // For field 0 that is 80 - 48 - 22 = 10 and for field 2 it is 80 - 0 - 22 = 58, so the
            // first field ends up on top in Qt's top-down coordinates.
            EXPECT_EQ(fields.at(i)->geometry(), QRect(0, 80 - (2 - i) * 24 - 22, 360, 22)) << i;
            EXPECT_TRUE(isEditableField(fields.at(i)));
            EXPECT_FALSE(isSecureField(fields.at(i)));
        }
        EXPECT_EQ(fields.at(0)->placeholderText(), "Code");
        EXPECT_EQ(fields.at(2)->placeholderText(), "Contact");
        // Initial values shorter than the placeholders: "" and a missing third start empty.
        EXPECT_EQ(fields.at(0)->text(), "");
        EXPECT_EQ(fields.at(1)->text(), "2");
        EXPECT_EQ(fields.at(2)->text(), "");
        return 0;
    });
    // The last argument lists the indexes of disabled fields; it is empty here, so all three
    // fields are editable.
    const auto values = controller().promptManyFields(
        "Client", "Who is this for?", {"Code", "Count", "Contact"}, QStringList{"", "2"}, {});
    // The missing third initial value comes back as an empty string, giving one entry per
    // placeholder.
    EXPECT_EQ(values, QStringList({"", "2", ""}));
}

TEST_F(FieldPromptsTest, ManyFieldsReturnsEveryFieldTrimmedOrNothingUnlessOk) {
    const struct {
        std::optional<int> button;
        std::optional<QStringList> expected;
    } cases[] = {
        {0, QStringList{"abc", "two words", ""}},
        {1, std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        // Each value is trimmed at both ends, tabs, a line feed and a no-break space included, so
        // an all-blank field becomes empty; Cancel and a closed alert both give nullopt, never
        // partial values.
        answerNext(typeAndPress({"  abc  ", "\t two words\n", " \u00a0 "}, c.button));
        EXPECT_EQ(controller().promptManyFields("T", "", {"a", "b", "c"}, std::nullopt, {}),
                  c.expected);
    }
}

TEST_F(FieldPromptsTest, ManyFieldsWithoutPlaceholdersGivesAnEmptyList) {
    answerNext([](const Alert& alert) -> std::optional<int> {
        // With no placeholders the view is only its 8-high margin and holds no fields.
        EXPECT_EQ(alert.accessory->size(), QSize(360, 8));
        EXPECT_TRUE(inspectAccessory(alert.accessory).fields.isEmpty());
        return 0;
    });
    EXPECT_EQ(controller().promptManyFields("T", "", {}, std::nullopt, {}), QStringList());
}

TEST_F(FieldPromptsTest, DisabledFieldIsDisplayOnlyButStillReturned) {
    answerNext([](const Alert& alert) -> std::optional<int> {
        const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
        // Field 1 is disabled by the index list: no frame, an 11-pixel font, a transparent
        // background and text colored like a placeholder, yet its trimmed value is still returned.
        const QLineEdit* shown = fields.at(1);
        EXPECT_FALSE(isEditableField(shown));
        EXPECT_FALSE(shown->hasFrame());
        EXPECT_EQ(shown->font().pixelSize(), 11);
        EXPECT_EQ(shown->palette().color(QPalette::Base).alpha(), 0);
        EXPECT_EQ(shown->palette().color(QPalette::Text),
                  fields.at(0)->palette().color(QPalette::PlaceholderText));
        EXPECT_TRUE(isEditableField(fields.at(0)));
        return 0;
    });
    EXPECT_EQ(controller().promptManyFields("T", "", {"a", "b"}, QStringList{"x", " fixed "}, {1}),
              QStringList({"x", "fixed"}));
}

TEST_F(FieldPromptsTest, ScheduleAppliesDefaultsAndAllowedIntervals) {
    const struct {
        QStringList typed;
        QStringList expected; // hour, minute, interval
    } cases[] = {
        {{"", "", ""}, {"8", "15", "24"}},     {{" 7 ", "05", "Daily"}, {"7", "05", "daily"}},
        {{"x", "99", "6"}, {"x", "99", "24"}}, {{"", "", "DAILY"}, {"8", "15", "daily"}},
        {{"", "", " 12 "}, {"8", "15", "12"}}, {{"", "", "1"}, {"8", "15", "1"}},
        {{"", "", "48"}, {"8", "15", "24"}},   {{"", "", "0"}, {"8", "15", "24"}},
        {{"", "", "01"}, {"8", "15", "24"}},
    };
    // A blank hour or minute becomes 8 or 15; other hour and minute text is only trimmed,
    // unchecked, as " 7 ", "05", "x" and "99" show. Of the intervals tried, 1, 12 and daily in any
    // case are kept (lowercased, trimmed); 6, 48, 0 and the leading-zero 01 all fall back to 24.
    for (const auto& c : cases) {
        answerNext(typeAndPress(c.typed));
        const auto fields = controller().promptScheduleFields();
        ASSERT_TRUE(fields) << c.typed.join('|').toStdString();
        EXPECT_EQ(QStringList({fields->hour, fields->minute, fields->interval}), c.expected)
            << c.typed.join('|').toStdString();
    }
}

TEST_F(FieldPromptsTest, ScheduleAsksWithItsTextsAndCancelGivesNothing) {
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "Schedule");
        EXPECT_TRUE(alert.informative.startsWith(
            "Times are in this Mac's local timezone (System Settings → General → Date & Time)."));
        EXPECT_TRUE(alert.informative.endsWith("but create more audit history."));
        QStringList placeholders;
        for (QLineEdit* field : inspectAccessory(alert.accessory).fields) {
            placeholders << field->placeholderText();
            EXPECT_TRUE(field->text().isEmpty());
        }
        EXPECT_EQ(placeholders, QStringList({"Start hour, local Mac time (blank = 8)",
                                             "Start minute, local Mac time (blank = 15)",
                                             "Repeat interval hours: 1, 2, 3, 4, 12, or 24"}));
        // Button 1 is Cancel, so the prompt yields no schedule at all rather than the defaults.
        return 1;
    });
    EXPECT_FALSE(controller().promptScheduleFields());
}

TEST_F(FieldPromptsTest, CredentialsLayoutMasksThePasswordAndShowsTheNote) {
    answerNext([](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "BIMcloud service account");
        EXPECT_TRUE(alert.informative.isEmpty());
        EXPECT_EQ(alert.buttons, QStringList({"OK", "Cancel"}));
        EXPECT_EQ(alert.accessory->size(), QSize(380, 88));
        const AccessoryContents contents = inspectAccessory(alert.accessory);
        EXPECT_EQ(contents.fields.size(), 2);
        // The fields are placed from the bottom of an 88-high view: the user name 62 above it (y
        // 4), the password 36 above it (y 30), and the note fills the lowest 34 (y 54).
        EXPECT_EQ(contents.fields.at(0)->geometry(), QRect(0, 88 - 62 - 22, 380, 22));
        EXPECT_EQ(contents.fields.at(0)->placeholderText(), "User name");
        EXPECT_FALSE(isSecureField(contents.fields.at(0)));
        EXPECT_EQ(contents.fields.at(1)->geometry(), QRect(0, 88 - 36 - 22, 380, 22));
        EXPECT_EQ(contents.fields.at(1)->placeholderText(), "Password");
        EXPECT_TRUE(isSecureField(contents.fields.at(1)));
        EXPECT_EQ(contents.labels.size(), 1);
        const QLabel* note = contents.labels.at(0);
        EXPECT_EQ(note->geometry(), QRect(0, 88 - 34, 380, 34));
        EXPECT_EQ(note->text(), "Stored in the keychain.");
        EXPECT_TRUE(note->wordWrap());
        EXPECT_EQ(note->font().pixelSize(), 11);
        contents.fields.at(0)->setText("svc");
        contents.fields.at(1)->setText("pw");
        return 0;
    });
    EXPECT_TRUE(controller().promptCredentialFields("BIMcloud service account", "User name",
                                                    "Password", "Stored in the keychain."));
}

TEST_F(FieldPromptsTest, CredentialsTrimTheUserNameKeepThePasswordAndNeedBoth) {
    using Credentials = SetupWindowController::Credentials;
    const struct {
        QStringList typed;
        std::optional<int> button;
        std::optional<Credentials> expected;
    } cases[] = {
        {{" svc-user\t", "  pass word  "}, 0, Credentials{"svc-user", "  pass word  "}},
        {{"   ", "pw"}, 0, std::nullopt},
        {{"svc", ""}, 0, std::nullopt},
        {{"svc", " "}, 0, Credentials{"svc", " "}},
        {{"svc", "pw"}, 1, std::nullopt},
        {{"svc", "pw"}, std::nullopt, std::nullopt},
    };
    // The user name is trimmed and must not end up empty; the password is kept exactly as typed
    // and refused only when empty, so a single space counts as a password.
    for (const auto& c : cases) {
        answerNext(typeAndPress(c.typed, c.button));
        const auto got = controller().promptCredentialFields("T", "u", "p", "n");
        // Presence is compared first, so the dereferences below run only when both sides hold a
        // value.
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.typed.join('|').toStdString();
        if (got) {
            EXPECT_EQ(got->username, c.expected->username);
            EXPECT_TRUE(got->password == c.expected->password); // never printed
        }
    }
}

TEST_F(FieldPromptsTest, PasswordPromptCallsItsCompletionOnceWithTheValueAsTyped) {
    const struct {
        QString typed;
        std::optional<int> button;
        std::optional<QString> expected;
    } cases[] = {
        {"  tok en ", 0, QString("  tok en ")},
        {"   ", 0, QString("   ")},
        {"", 0, std::nullopt},
        {"typed", 1, std::nullopt},
        {"typed", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        answerNext([&c](const Alert& alert) -> std::optional<int> {
            EXPECT_EQ(alert.message, "Collector token");
            EXPECT_EQ(alert.informative, "From the portal.");
            EXPECT_EQ(alert.buttons, QStringList({"OK", "Cancel"}));
            // The single secure field fills the whole 320 by 22 accessory from its origin.
            EXPECT_EQ(alert.accessory->size(), QSize(320, 22));
            const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
            EXPECT_EQ(fields.size(), 1);
            EXPECT_EQ(fields.at(0)->geometry(), QRect(0, 0, 320, 22));
            EXPECT_EQ(fields.at(0)->placeholderText(), "Collector token");
            EXPECT_TRUE(isSecureField(fields.at(0)));
            fields.at(0)->setText(c.typed);
            return c.button;
        });
        int calls = 0;
        std::optional<QString> got;
        // The completion runs exactly once: with the typed value untrimmed, even when blank, or
        // with nullopt for an empty field, Cancel or a closed alert.
        controller().promptPassword("Collector token", "From the portal.",
                                    [&](std::optional<QString> value) {
                                        ++calls;
                                        got = value;
                                    });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(got == c.expected)
            << "case with button " << (c.button ? *c.button : -1); // values never printed
    }
}

TEST_F(FieldPromptsTest, NoPromptWritesToTheStatusOrTheLog) {
    // Four answers are queued in the order the four prompts below are shown; the schedule prompt
    // gets no typed text, so its defaults apply.
    answerNext(typeAndPress({"a"}));
    answerNext(typeAndPress({}));
    answerNext(typeAndPress({"u", "p"}));
    answerNext(typeAndPress({"secret"}));
    SetupWindowController& c = controller();
    statuses.clear(); // "Ready." from start-up
    c.promptManyFields("T", "", {"a"}, std::nullopt, {});
    c.promptScheduleFields();
    c.promptCredentialFields("T", "u", "p", "n");
    c.promptPassword("T", "", [](std::optional<QString>) {});
    // Neither the typed values nor the secret may reach the status list or the output lines the
    // fixture collects.
    EXPECT_TRUE(statuses.isEmpty());
    EXPECT_TRUE(outputs.isEmpty());
}
