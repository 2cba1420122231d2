#include "dialogs/AlertRunner.h"

#include <QPlainTextEdit>
#include <QTextEdit>

AlertRunner::~AlertRunner() = default;

void prepareAccessory(QWidget* accessory) {
    if (!accessory)
        return;
    for (auto* editor : accessory->findChildren<QPlainTextEdit*>())
        editor->setTabChangesFocus(true);
    for (auto* editor : accessory->findChildren<QTextEdit*>())
        editor->setTabChangesFocus(true);
    if (auto* editor = qobject_cast<QPlainTextEdit*>(accessory))
        editor->setTabChangesFocus(true);
}
