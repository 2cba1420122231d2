#pragma once

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

// Once a modal dialog is up and active, runs `act` on it from the dialog's own
// event loop. A dialog that `act` left open is a failure; it is then closed so
// the test can go on.
inline void whenShown(std::function<void(QDialog*)> act, int triesLeft = 400) {
    QTimer::singleShot(5, [act, triesLeft] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if ((!dialog || QApplication::activeWindow() != dialog) && triesLeft > 0) {
            whenShown(act, triesLeft - 1);
            return;
        }
        ASSERT_NE(dialog, nullptr) << "no dialog was shown";
        act(dialog);
        if (QApplication::activeModalWidget() == dialog) {
            ADD_FAILURE() << "the dialog is still open";
            dialog->reject();
        }
    });
}
