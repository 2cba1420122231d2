#pragma once

#include <QObject>
#include <functional>

// Holds a button's action as a closure. The button owns its sleeve (as a child
// object), so the sleeve lives exactly as long as the button.
class ClosureSleeve : public QObject {
    Q_OBJECT

  public:
    ClosureSleeve(std::function<void()> closure, QObject* owner);

  public Q_SLOTS:
    void invoke();

  private:
    std::function<void()> closure_;
};
