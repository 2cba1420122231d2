#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

class QLineEdit;
class QLabel;
class QPlainTextEdit;
class QWidget;

// What an alert's accessory holds, in reading order (top to bottom, then left
// to right), for scripted answers and transcripts.
struct AccessoryContents {
    QList<QLineEdit*> fields; // every one-line text field, read-only ones included
    QList<QLabel*> labels;
    QPlainTextEdit* textEditor = nullptr;
};

AccessoryContents inspectAccessory(QWidget* accessory);
bool isSecureField(const QLineEdit* field);
bool isEditableField(const QLineEdit* field);
