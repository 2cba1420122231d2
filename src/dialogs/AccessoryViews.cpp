#include "dialogs/AccessoryViews.h"

#include <QApplication>
#include <QLineEdit>
#include <QPalette>

QFont systemFont(int size, bool bold) {
    QFont font = QApplication::font();
    font.setPixelSize(size);
    font.setBold(bold);
    return font;
}

void useSecondaryColour(QWidget* widget) {
    QPalette palette = widget->palette();
    const QColor secondary = palette.color(QPalette::PlaceholderText);
    palette.setColor(QPalette::WindowText, secondary);
    palette.setColor(QPalette::Text, secondary);
    widget->setPalette(palette);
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
