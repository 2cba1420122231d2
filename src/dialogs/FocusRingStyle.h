#pragma once

#include <QProxyStyle>

// The application's widget style: the platform's own, with a keyboard focus
// ring on push buttons that is visible and does not look like the ring of
// the default button, and push buttons that take the focus from Tab only, so
// a clicked button keeps no ring.
class FocusRingStyle : public QProxyStyle {
  public:
    explicit FocusRingStyle(QStyle* base = nullptr);

    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
};
