#pragma once

#include <QString>
#include <QStringList>

class QWidget;

enum class AlertStyle { Default, Warning };

// One modal alert: a bold message, an informative text under it, an optional
// accessory widget holding fields, and buttons in the order they are added.
// The first button is the default one (Return); a button titled "Cancel"
// answers Escape. The accessory stays owned by the caller, which reads its
// fields after the alert is dismissed.
struct Alert {
    QString message;
    QString informative;
    AlertStyle style = AlertStyle::Default;
    QWidget* accessory = nullptr;
    QStringList buttons;
};
