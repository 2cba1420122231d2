#include "dialogs/FocusRingStyle.h"

#include <QPainter>
#include <QPushButton>
#include <QStyleOption>

namespace {

constexpr int ringInset = 3;
constexpr qreal ringWidth = 2.0;

bool hasKeyboardFocus(const QStyleOption* option) {
    return option->state.testFlag(QStyle::State_HasFocus) &&
           option->state.testFlag(QStyle::State_KeyboardFocusChange);
}

} // namespace

FocusRingStyle::FocusRingStyle(QStyle* base) : QProxyStyle(base) {}

void FocusRingStyle::polish(QWidget* widget) {
    QProxyStyle::polish(widget);
    if (qobject_cast<QPushButton*>(widget))
        widget->setFocusPolicy(Qt::TabFocus);
}

void FocusRingStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                   QPainter* painter, const QWidget* widget) const {
    if (element == PE_PanelButtonCommand) {
        // The bevel shows only whether the button is the default one; the
        // focus gets its own ring (drawControl).
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton bevel(*button);
            bevel.state &= ~State_HasFocus;
            QProxyStyle::drawPrimitive(element, &bevel, painter, widget);
            return;
        }
    }
    // Push buttons get their focus ring from drawControl.
    if (element == PE_FrameFocusRect && qobject_cast<const QPushButton*>(widget))
        return;
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void FocusRingStyle::drawControl(ControlElement element, const QStyleOption* option,
                                 QPainter* painter, const QWidget* widget) const {
    QProxyStyle::drawControl(element, option, painter, widget);
    if (element != CE_PushButton || !hasKeyboardFocus(option))
        return;
    // A solid ring in the highlight colour just inside the bevel, apart from
    // the outline that marks the default button.
    const qreal inset = ringInset + ringWidth / 2;
    const QRectF ring = QRectF(option->rect).adjusted(inset, inset, -inset, -inset);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(option->palette.color(QPalette::Highlight), ringWidth));
    painter->drawRoundedRect(ring, 2, 2);
    painter->restore();
}
