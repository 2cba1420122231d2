#pragma once

#include <QList>
#include <QMetaObject>
#include <QObject>

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

// The commands of the Edit menu. Each goes to the widget that has the
// keyboard focus: a text field, a text view, or any widget with a slot of the
// command's name (undo, redo, cut, copy, paste, selectAll). Such a widget may
// say when a command has nothing to act on with a bool property named after
// it: undoAvailable, redoAvailable, cutAvailable, copyAvailable,
// pasteAvailable, selectAllAvailable; it announces a change with one of the
// signals copyAvailable(bool), undoAvailable(bool), redoAvailable(bool),
// selectionChanged() or textChanged().
enum class EditCommand { Undo, Redo, Cut, Copy, Paste, SelectAll };

// Whether `focus` (which may be null) can carry out the command now.
bool canPerform(const QWidget* focus, EditCommand command);
// Carries the command out on `focus` when it can.
void perform(QWidget* focus, EditCommand command);

// The Edit menu: Undo, Redo, a separator, Cut, Copy, Paste, Select All, each
// enabled only while the focused widget can act on it.
class EditMenu : public QObject {
    Q_OBJECT

  public:
    explicit EditMenu(QMenuBar* bar);
    QMenu* menu() const { return menu_; }
    QAction* action(EditCommand command) const;

  public Q_SLOTS:
    // Enables each item for what the focused widget can do now.
    void refresh();

  private:
    void follow(QWidget* focus);

    QMenu* menu_ = nullptr;
    QList<QAction*> actions_;
    QList<QMetaObject::Connection> followed_;
};
