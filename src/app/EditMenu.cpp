#include "app/EditMenu.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace {

struct CommandInfo {
    EditCommand command;
    const char* title;
    QKeySequence keys;
    const char* slot;         // the focused widget's slot that carries it out
    const char* availability; // its optional bool property that says whether it can
};

const CommandInfo commands[] = {
    {EditCommand::Undo, "Undo", QKeySequence(Qt::CTRL | Qt::Key_Z), "undo", "undoAvailable"},
    {EditCommand::Redo, "Redo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo",
     "redoAvailable"},
    {EditCommand::Cut, "Cut", QKeySequence(Qt::CTRL | Qt::Key_X), "cut", "cutAvailable"},
    {EditCommand::Copy, "Copy", QKeySequence(Qt::CTRL | Qt::Key_C), "copy", "copyAvailable"},
    {EditCommand::Paste, "Paste", QKeySequence(Qt::CTRL | Qt::Key_V), "paste", "pasteAvailable"},
    {EditCommand::SelectAll, "Select All", QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll",
     "selectAllAvailable"},
};

const CommandInfo& info(EditCommand command) {
    return commands[int(command)];
}

bool clipboardHasText() {
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    return data && data->hasText() && !data->text().isEmpty();
}

bool canInLineEdit(const QLineEdit* field, EditCommand command) {
    // A masked field never gives its text away.
    const bool masked = field->echoMode() != QLineEdit::Normal;
    const bool editable = !field->isReadOnly();
    switch (command) {
    case EditCommand::Undo:
        return editable && field->isUndoAvailable();
    case EditCommand::Redo:
        return editable && field->isRedoAvailable();
    case EditCommand::Cut:
        return editable && !masked && field->hasSelectedText();
    case EditCommand::Copy:
        return !masked && field->hasSelectedText();
    case EditCommand::Paste:
        return editable && clipboardHasText();
    case EditCommand::SelectAll:
        return !field->text().isEmpty();
    }
    return false;
}

template <typename Editor> bool canInTextEditor(const Editor* editor, EditCommand command) {
    const bool editable = !editor->isReadOnly();
    const QTextDocument* document = editor->document();
    switch (command) {
    case EditCommand::Undo:
        return editable && document->isUndoAvailable();
    case EditCommand::Redo:
        return editable && document->isRedoAvailable();
    case EditCommand::Cut:
        return editable && editor->textCursor().hasSelection();
    case EditCommand::Copy:
        return editor->textCursor().hasSelection();
    case EditCommand::Paste:
        return editable && editor->canPaste();
    case EditCommand::SelectAll:
        return !document->isEmpty();
    }
    return false;
}

bool hasSlot(const QObject* object, const char* slot) {
    return object->metaObject()->indexOfMethod(QByteArray(slot) + "()") >= 0;
}

} // namespace

bool canPerform(const QWidget* focus, EditCommand command) {
    if (!focus || !focus->isEnabled())
        return false;
    if (const auto* field = qobject_cast<const QLineEdit*>(focus))
        return canInLineEdit(field, command);
    if (const auto* text = qobject_cast<const QPlainTextEdit*>(focus))
        return canInTextEditor(text, command);
    if (const auto* text = qobject_cast<const QTextEdit*>(focus))
        return canInTextEditor(text, command);
    const CommandInfo& c = info(command);
    if (!hasSlot(focus, c.slot))
        return false;
    const QVariant available = focus->property(c.availability);
    return !available.isValid() || available.toBool();
}

void perform(QWidget* focus, EditCommand command) {
    if (canPerform(focus, command))
        QMetaObject::invokeMethod(focus, info(command).slot);
}

EditMenu::EditMenu(QMenuBar* bar) : QObject(bar) {
    menu_ = bar->addMenu(QStringLiteral("Edit"));
    for (const CommandInfo& c : commands) {
        if (c.command == EditCommand::Cut)
            menu_->addSeparator();
        QAction* action = menu_->addAction(QString::fromLatin1(c.title));
        action->setShortcut(c.keys);
        action->setShortcutContext(Qt::ApplicationShortcut);
        const EditCommand command = c.command;
        connect(action, &QAction::triggered, this,
                [command] { perform(QApplication::focusWidget(), command); });
        actions_.append(action);
    }
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        follow(now);
        refresh();
    });
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &EditMenu::refresh);
    connect(menu_, &QMenu::aboutToShow, this, &EditMenu::refresh);
    follow(QApplication::focusWidget());
    refresh();
}

QAction* EditMenu::action(EditCommand command) const {
    return actions_.at(int(command));
}

void EditMenu::refresh() {
    QWidget* focus = QApplication::focusWidget();
    for (const CommandInfo& c : commands)
        action(c.command)->setEnabled(canPerform(focus, c.command));
}

void EditMenu::follow(QWidget* focus) {
    for (const QMetaObject::Connection& connection : followed_)
        disconnect(connection);
    followed_.clear();
    if (!focus)
        return;
    // Whatever of these the widget announces can change what it is able to do.
    static const char* const changes[] = {
        "textChanged()",
        "textChanged(QString)",
        "selectionChanged()",
        "undoAvailable(bool)",
        "redoAvailable(bool)",
        "copyAvailable(bool)",
        "cursorPositionChanged(int,int)",
    };
    const QMetaMethod slot = metaObject()->method(metaObject()->indexOfSlot("refresh()"));
    for (const char* signature : changes) {
        const int index = focus->metaObject()->indexOfSignal(signature);
        if (index >= 0)
            followed_.append(connect(focus, focus->metaObject()->method(index), this, slot));
    }
}
