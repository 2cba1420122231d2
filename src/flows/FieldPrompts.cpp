// The modal prompts that ask for one-line values: many fields, the schedule,
// credentials, and one secret value.
#include "app/SetupWindowController.h"
#include "dialogs/AccessoryViews.h"
#include "prompts/ScheduleDefaults.h"

#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace {

// OK is the first button, so runModal returning 0 means OK and any other index means cancel.
const QStringList okCancel = {QStringLiteral("OK"), QStringLiteral("Cancel")};

} // namespace

std::optional<QStringList> SetupWindowController::promptManyFields(
    const QString& title, const QString& informativeText, const QStringList& placeholders,
    const std::optional<QStringList>& initialValues, const QSet<int>& disabledFieldIndexes) {
    const int n = static_cast<int>(placeholders.size());
    const int width = 360;
    // Each field takes 24 pixels plus an 8 pixel margin; for example, three fields give 3 * 24 + 8
    // = 80.
    const int height = n * 24 + 8;
    QWidget view;
    view.setFixedSize(width, height);

    QList<QLineEdit*> fields;
    for (int i = 0; i < n; ++i) {
        // Offsets are measured from the bottom, so field 0 sits on top. With n = 3, field 0 is at
        // 48, field 1 at 24 and field 2 at 0.
        QLineEdit* field = addField(
            &view, frameFromBottomLeft(0, (n - 1 - i) * 24, width, 22, height), placeholders.at(i));
        // Only non-empty initial values within range are set; a shorter or absent list leaves the
        // rest blank so their placeholders show.
        if (initialValues && i < initialValues->size() && !initialValues->at(i).isEmpty())
            field->setText(initialValues->at(i));
        // A display-only field is still read back below, so its value keeps its place in the
        // result.
        if (disabledFieldIndexes.contains(i)) {
            makeDisplayOnly(field);
            field->setFont(systemFont(11));
        }
        fields.append(field);
    }

    Alert alert;
    alert.message = title;
    alert.informative = informativeText;
    alert.accessory = &view;
    alert.buttons = okCancel;
    // Any button but OK, or dismissing the alert, gives none, and nothing typed is returned.
    if (alerts().runModal(alert) != 0)
        return std::nullopt;

    QStringList values;
    // One trimmed value per placeholder, in the same order; blanks stay as empty strings.
    for (const QLineEdit* field : fields)
        values.append(field->text().trimmed());
    return values;
}

std::optional<SetupWindowController::ScheduleFields> SetupWindowController::promptScheduleFields() {
    const std::optional<QStringList> typed = promptManyFields(
        QStringLiteral("Schedule"),
        QStringLiteral("Times are in this Mac's local timezone (System Settings → General → Date "
                       "& Time). launchd runs at that local hour/minute; audit rows in the "
                       "database are stored in UTC. Short intervals give fresher portal data but "
                       "create more audit history."),
        {QStringLiteral("Start hour, local Mac time (blank = 8)"),
         QStringLiteral("Start minute, local Mac time (blank = 15)"),
         QStringLiteral("Repeat interval hours: 1, 2, 3, 4, 12, or 24")},
        std::nullopt, {});
    if (!typed)
        return std::nullopt;
    // Blanks are filled by scheduleFieldsWithDefaults, which must return at least three entries
    // because indexes 0 to 2 are read.
    const QStringList fields = scheduleFieldsWithDefaults(*typed);
    return ScheduleFields{fields.at(0), fields.at(1), fields.at(2)};
}

std::optional<SetupWindowController::Credentials> SetupWindowController::promptCredentialFields(
    const QString& title, const QString& usernamePlaceholder, const QString& passwordPlaceholder,
    const QString& note) {
    const int width = 380;
    const int height = 88;
    QWidget view;
    view.setFixedSize(width, height);
    // Within the 88 pixel view, the username sits 62 pixels from the bottom, the password 36, and
    // the 34 pixel note at the bottom.
    QLineEdit* username =
        addField(&view, frameFromBottomLeft(0, 62, width, 22, height), usernamePlaceholder);
    QLineEdit* password = addField(&view, frameFromBottomLeft(0, 36, width, 22, height),
                                   passwordPlaceholder, /*secure=*/true);
    auto* noteLabel = new QLabel(note, &view);
    noteLabel->setGeometry(frameFromBottomLeft(0, 0, width, 34, height));
    noteLabel->setFont(systemFont(11));
    useSecondaryColour(noteLabel);
    noteLabel->setWordWrap(true);
    noteLabel->setTextFormat(Qt::PlainText);
    noteLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    Alert alert;
    alert.message = title;
    alert.accessory = &view;
    alert.buttons = okCancel;
    if (alerts().runModal(alert) != 0)
        return std::nullopt;

    const QString user = username->text().trimmed();
    const QString secret = password->text(); // a password is taken exactly as typed
    // An empty username or password returns none, just like Cancel, so the caller cannot tell the
    // two apart.
    if (user.isEmpty() || secret.isEmpty())
        return std::nullopt;
    return Credentials{user, secret};
}

void SetupWindowController::promptPassword(
    const QString& title, const QString& informativeText,
    const std::function<void(std::optional<QString>)>& completion) {
    QWidget view;
    view.setFixedSize(320, 22);
    // The field fills the whole view, and the title doubles as its placeholder.
    QLineEdit* field = addField(&view, QRect(0, 0, 320, 22), title, /*secure=*/true);

    Alert alert;
    alert.message = title;
    alert.informative = informativeText;
    alert.accessory = &view;
    alert.buttons = okCancel;
    if (alerts().runModal(alert) != 0) {
        completion(std::nullopt);
        return;
    }
    const QString value = field->text();
    // The completion runs before the function returns; an empty value is reported as none, the
    // same as Cancel.
    completion(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
}
