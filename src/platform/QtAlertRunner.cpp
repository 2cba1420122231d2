#include "platform/QtAlertRunner.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

class AlertDialog : public QDialog {
public:
    using QDialog::QDialog;
    int cancelIndex = -1;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            if (cancelIndex >= 0)
                done(cancelIndex + 1);
            event->accept();
            return;
        }
        QDialog::keyPressEvent(event);
    }
};

} // namespace

std::optional<int> QtAlertRunner::runModal(const Alert& alert) {
    AlertDialog dialog(QApplication::activeWindow());
    dialog.setWindowTitle(QString());
    dialog.setModal(true);

    auto* outer = new QHBoxLayout(&dialog);
    auto* icon = new QLabel(&dialog);
    const QIcon appIcon = alert.style == AlertStyle::Warning
                              ? dialog.style()->standardIcon(QStyle::SP_MessageBoxWarning)
                              : QApplication::windowIcon();
    if (!appIcon.isNull())
        icon->setPixmap(appIcon.pixmap(64, 64));
    outer->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    outer->addLayout(column, 1);

    auto* message = new QLabel(alert.message, &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    column->addWidget(message);

    if (!alert.informative.isEmpty()) {
        auto* info = new QLabel(alert.informative, &dialog);
        info->setWordWrap(true);
        info->setTextFormat(Qt::PlainText);
        info->setMinimumWidth(alert.accessory ? alert.accessory->width() : 320);
        column->addWidget(info);
    }

    QWidget* previousParent = alert.accessory ? alert.accessory->parentWidget() : nullptr;
    if (alert.accessory) {
        alert.accessory->setFixedSize(alert.accessory->size());
        column->addWidget(alert.accessory);
        alert.accessory->show();
    }

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    column->addLayout(buttons);
    // Buttons read right to left as added, like a platform alert: the first
    // (default) one sits at the right edge.
    for (int i = static_cast<int>(alert.buttons.size()) - 1; i >= 0; --i) {
        auto* button = new QPushButton(alert.buttons.at(i), &dialog);
        button->setAutoDefault(false);
        if (i == 0)
            button->setDefault(true);
        if (alert.buttons.at(i) == QLatin1String("Cancel"))
            dialog.cancelIndex = i;
        QObject::connect(button, &QPushButton::clicked, &dialog, [&dialog, i] { dialog.done(i + 1); });
        buttons->addWidget(button);
    }

    const int code = dialog.exec();

    if (alert.accessory) {
        column->removeWidget(alert.accessory);
        alert.accessory->setParent(previousParent);
    }
    if (code <= 0)
        return std::nullopt;
    return code - 1;
}
