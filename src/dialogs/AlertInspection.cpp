#include "dialogs/AlertInspection.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>
#include <algorithm>

namespace {

template <typename T> QList<T*> inReadingOrder(QWidget* root) {
    QList<T*> found = root->findChildren<T*>();
    if (auto* self = qobject_cast<T*>(root))
        found.prepend(self);
    std::stable_sort(found.begin(), found.end(), [root](T* a, T* b) {
        const QPoint pa = a->mapTo(root, QPoint(0, 0));
        const QPoint pb = b->mapTo(root, QPoint(0, 0));
        if (pa.y() != pb.y())
            return pa.y() < pb.y();
        return pa.x() < pb.x();
    });
    return found;
}

} // namespace

AccessoryContents inspectAccessory(QWidget* accessory) {
    AccessoryContents contents;
    if (!accessory)
        return contents;
    contents.fields = inReadingOrder<QLineEdit>(accessory);
    contents.labels = inReadingOrder<QLabel>(accessory);
    const QList<QPlainTextEdit*> editors = inReadingOrder<QPlainTextEdit>(accessory);
    if (!editors.isEmpty())
        contents.textEditor = editors.first();
    return contents;
}

bool isSecureField(const QLineEdit* field) {
    return field->echoMode() == QLineEdit::Password;
}

bool isEditableField(const QLineEdit* field) {
    return !field->isReadOnly() && field->isEnabled();
}
