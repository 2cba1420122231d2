#include "dialogs/AccessoryViews.h"

#include <QLineEdit>
#include <QPalette>

QLineEdit* addField(QWidget* view, const QRect& frame, const QString& placeholder, bool secure) {
    auto* field = new QLineEdit(view);
    field->setGeometry(frame);
    field->setPlaceholderText(placeholder);
    if (secure)
        field->setEchoMode(QLineEdit::Password);
    return field;
}

void makeDisplayOnly(QLineEdit* field) {
    field->setReadOnly(true);
    field->setFrame(false);
    useSecondaryColour(field);
    QPalette palette = field->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    field->setPalette(palette);
    field->setAutoFillBackground(false);
    // Only shows its value: Tab passes it by and the mouse cannot select in it.
    field->setFocusPolicy(Qt::NoFocus);
    field->setAttribute(Qt::WA_TransparentForMouseEvents);
    field->deselect();
}
