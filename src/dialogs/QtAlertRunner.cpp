#include "dialogs/QtAlertRunner.h"
#include "dialogs/AlertIcon.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

namespace {

// Room between a push button's title and its sides, as platform buttons have.
constexpr int buttonTitlePadding = 16;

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

QPushButton* addButton(AlertDialog& dialog, const QString& title) {
    auto* button = new QPushButton(title, &dialog);
    button->setAutoDefault(false);
    // Reached with Tab, not kept after a click: a clicked button would
    // otherwise keep a ring and look like a second default button.
    button->setFocusPolicy(Qt::TabFocus);
    const int titleWidth = button->fontMetrics().horizontalAdvance(title);
    button->setMinimumWidth(
        std::max(button->sizeHint().width(), titleWidth + 2 * buttonTitlePadding));
    return button;
}

} // namespace

QtAlertRunner::QtAlertRunner(std::function<QWidget*()> owner) : owner_(std::move(owner)) {}

std::optional<int> QtAlertRunner::runModal(const Alert& alert) {
    QWidget* owner = owner_ ? owner_() : nullptr;
    if (owner)
        owner = owner->window();
    AlertDialog dialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                  Qt::WindowCloseButtonHint);
    dialog.setWindowTitle(QString());
    dialog.setWindowModality(Qt::ApplicationModal);

    auto* outer = new QHBoxLayout(&dialog);
    // The alert keeps the size its contents need: it cannot be resized or maximised.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    auto* icon = new QLabel(&dialog);
    icon->setObjectName(QStringLiteral("alertIcon"));
    icon->setFixedSize(alertIconSize, alertIconSize);
    icon->setPixmap(alertIcon(alert.style, QApplication::windowIcon(),
                              dialog.style()->standardIcon(QStyle::SP_MessageBoxWarning),
                              dialog.devicePixelRatio()));
    outer->addWidget(icon, 0, Qt::AlignTop);

    auto* column = new QVBoxLayout;
    outer->addLayout(column, 1);

    auto* message = new QLabel(alert.message, &dialog);
    message->setObjectName(QStringLiteral("alertMessage"));
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    message->setWordWrap(true);
    message->setTextFormat(Qt::PlainText);
    column->addWidget(message);

    if (!alert.informative.isEmpty()) {
        auto* info = new QLabel(alert.informative, &dialog);
        info->setObjectName(QStringLiteral("alertInformative"));
        info->setWordWrap(true);
        info->setTextFormat(Qt::PlainText);
        info->setMinimumWidth(alert.accessory ? alert.accessory->width() : 320);
        column->addWidget(info);
    }

    QWidget* previousParent = alert.accessory ? alert.accessory->parentWidget() : nullptr;
    if (alert.accessory) {
        prepareAccessory(alert.accessory);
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
        QPushButton* button = addButton(dialog, alert.buttons.at(i));
        if (i == 0)
            button->setDefault(true);
        if (alert.buttons.at(i) == QLatin1String("Cancel"))
            dialog.cancelIndex = i;
        QObject::connect(button, &QPushButton::clicked, &dialog,
                         [&dialog, i] { dialog.done(i + 1); });
        buttons->addWidget(button);
    }

    const int code = dialog.exec();

    if (alert.accessory) {
        column->removeWidget(alert.accessory);
        alert.accessory->setParent(previousParent);
    }
    // Without a window manager nobody else hands the keyboard back to the window.
    if (owner && owner->isVisible())
        owner->activateWindow();
    if (code <= 0)
        return std::nullopt;
    return code - 1;
}
