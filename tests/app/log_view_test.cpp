// The output log's view and store: text kept whole, scrolled to the end,
// wrapped at the view's width, selectable and copyable, never editable.
#include "app/AppDelegate.h"
#include "app/LogView.h"
#include "log/LogStore.h"
#include "support/ControllerFixture.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A row's text as the view shows it.
QString rowText(const SetupWindowController& c, const LogView::Row& row) {
    return QString::fromUtf8(c.outputLog().bytes(row.from, row.to));
}

} // namespace

class LogViewTest : public ControllerFixture {
  protected:
    // The controller with its logs panel open and the window shown, as after Run now.
    SetupWindowController& opened() {
        SetupWindowController& c = controller();
        c.window()->show();
        c.toggleLogs();
        outputs.clear();
        return c;
    }
    LogView* view() { return controller().outputView(); }

    // A point over the character `column` of the row that shows byte `offset`.
    QPoint pointAt(qint64 offset, int column) {
        for (const LogView::Row& row : view()->visibleRows())
            if (offset >= row.from && offset <= row.to) {
                const qreal advance = QFontMetricsF(view()->font()).horizontalAdvance('m');
                return QPoint(int(LogView::inset + advance * (column + 0.5)), row.top + 4);
            }
        ADD_FAILURE() << "no row shows offset " << offset;
        return {};
    }

    // Runs a bash collector through Run now's last step and waits for its end.
    void runCollector(const QByteArray& script) {
        const QString bin = machine.write("collector", "#!/bin/bash\n" + script, true);
        statuses.clear();
        controller().runCollector(bin, machine.path() + "/no-config.json", "-", std::nullopt);
        ASSERT_TRUE(QTest::qWaitFor([&] { return statuses.contains("Done."); }, 10000));
        drainMainQueue(); // output queued behind the end lands too
    }
};

TEST_F(LogViewTest, TextIsKeptWholeAcrossRunsIncludingOutputAfterTheCollectorExits) {
    SetupWindowController& c = opened();
    runCollector("echo one out; echo one err >&2\n");
    // A descendant keeps writing to the collector's streams after it has exited.
    runCollector("echo two out; (sleep 0.3; echo two late) & exit 0\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return c.outputText().endsWith("two late\n"); }, 10000));
    const QString text = c.outputText();
    EXPECT_TRUE(text.startsWith("Logs ready.\n→ "));
    EXPECT_LT(text.indexOf("one out\n"), text.indexOf("two out\n"));
    EXPECT_TRUE(text.contains("one err\n"));
    EXPECT_EQ(readAllBytes(machine.paths().setupLog), text.toUtf8());
}

TEST_F(LogViewTest, InvalidAndSplitUtf8FromTheCollector) {
    SetupWindowController& c = opened();
    // The arrow's three bytes arrive in two writes; 0xFF is never valid.
    runCollector(
        "printf '\\xe2\\x86'; sleep 0.2; printf '\\x92 ok\\n'; printf 'bad \\xff\\n' >&2\n");
    EXPECT_TRUE(c.outputText().contains(QStringLiteral("→ ok\n")));
    EXPECT_TRUE(c.outputText().contains(QStringLiteral("bad \uFFFD\n")));
    EXPECT_EQ(readAllBytes(machine.paths().setupLog), c.outputText().toUtf8());
}

TEST_F(LogViewTest, StaysScrolledToTheEndAfterEveryAppend) {
    SetupWindowController& c = opened();
    for (int i = 0; i < 500; ++i)
        c.appendOutput(QStringLiteral("line %1\n").arg(i));
    QScrollBar* bar = view()->verticalScrollBar();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return bar->maximum() > 0 && bar->value() == bar->maximum(); }, 10000));
    const QList<LogView::Row> rows = view()->visibleRows();
    EXPECT_EQ(rows.last().from, c.outputLog().size()); // the empty row after the last line feed
    EXPECT_EQ(rowText(c, rows[rows.size() - 2]), "line 499");
    EXPECT_LE(rows.last().top + QFontMetrics(view()->font()).height(),
              view()->viewport()->height() - LogView::inset + 1);

    // Scrolled back by the user, the next append brings the end back.
    bar->setValue(0);
    EXPECT_FALSE(view()->isFollowingEnd());
    EXPECT_EQ(rowText(c, view()->visibleRows().first()), "Logs ready.");
    c.appendOutput("one more\n");
    EXPECT_TRUE(view()->isFollowingEnd());
    EXPECT_EQ(rowText(c, view()->visibleRows().constLast()), "");
    ASSERT_TRUE(QTest::qWaitFor([&] { return bar->value() == bar->maximum(); }, 10000));
}

TEST_F(LogViewTest, WrapsAtTheViewsWidth) {
    SetupWindowController& c = opened();
    const struct {
        const char* name;
        QString line;
    } cases[] = {
        {"words", QString("word ").repeated(120).trimmed()},
        {"one long word", QString("x").repeated(9000)},
        {"multi-byte characters past a piece's size", QString("é→").repeated(3000)},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const qint64 start = c.outputLog().size();
        c.appendOutput(k.line + "\n");
        // The scroll bar takes in the new text with the next frame: it then
        // reaches the line's first row, unless the whole line is on the last page.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return view()->verticalScrollBar()->maximum() >= start ||
                       view()->visibleRows().first().from <= start;
            },
            10000));
        const QFontMetricsF metrics(view()->font());
        for (const int width : {492, 300, 800}) {
            view()->resize(width, view()->height());
            const qreal room = view()->viewport()->width() - 2 * LogView::inset;
            // Rows that show this line, from the top of the line down.
            view()->verticalScrollBar()->setValue(int(start));
            QString joined;
            qint64 at = start;
            int rowCount = 0;
            while (at < start + k.line.toUtf8().size()) {
                const QList<LogView::Row> rows = view()->visibleRows();
                bool moved = false;
                for (const LogView::Row& row : rows) {
                    if (row.from != at || row.to <= row.from)
                        continue;
                    const QString text = rowText(c, row);
                    EXPECT_LE(metrics.horizontalAdvance(text.trimmed()), room + 0.5) << width;
                    joined += text;
                    at = row.to;
                    ++rowCount;
                    moved = true;
                }
                if (!moved)
                    break;
                view()->verticalScrollBar()->triggerAction(QAbstractSlider::SliderPageStepAdd);
            }
            EXPECT_TRUE(joined == k.line) << width << ": rows show " << joined.size() << " of "
                                          << k.line.size() << " characters";
            EXPECT_GE(rowCount, int(metrics.horizontalAdvance(k.line) / room)) << width;
        }
        view()->resize(492, view()->height());
    }
}

TEST_F(LogViewTest, SelectsARangeAcrossLinesWithTheMouseAndKeysAndCopiesIt) {
    SetupWindowController& c = opened();
    c.appendOutput("alpha\nbravo\ncharlie\n");
    QWidget* port = view()->viewport();
    const qint64 alpha = c.outputLog().size() - 20, charlie = alpha + 12;
    QTest::mousePress(port, Qt::LeftButton, {}, pointAt(alpha, 2));
    QTest::mouseMove(port, pointAt(charlie, 3));
    QTest::mouseRelease(port, Qt::LeftButton, {}, pointAt(charlie, 3));
    EXPECT_EQ(view()->selectedText(), "pha\nbravo\ncha");
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "pha\nbravo\ncha");

    // Shift and the arrows extend from where the mouse left the cursor.
    QTest::mouseClick(port, Qt::LeftButton, {}, pointAt(alpha + 6, 0));
    QTest::keyClick(view(), Qt::Key_Down, Qt::ShiftModifier);
    QTest::keyClick(view(), Qt::Key_Right, Qt::ShiftModifier);
    EXPECT_EQ(view()->selectedText(), "bravo\nc");
    QTest::keyClick(view(), Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(view(), Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(view()->selectedText(), "bravo");
}

TEST_F(LogViewTest, EditMenuSelectsAndCopiesALargeLogButNeverEditsIt) {
    SetupWindowController& c = opened();
    buildMenuBar(c.window());
    QString expected = "Logs ready.\n";
    for (int i = 0; i < 20000; ++i) {
        const QString line = QStringLiteral("%1 → Running… ünïcödé line of a large log\n").arg(i);
        c.appendOutput(line);
        expected += line;
    }
    const QByteArray logBefore = readAllBytes(machine.paths().setupLog);
    c.window()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(c.window()));
    view()->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), view());
    QGuiApplication::clipboard()->setText("pasted?");

    QMap<QString, QAction*> items;
    for (QAction* menu : c.window()->menuBar()->actions())
        if (menu->menu() && menu->text() == "Edit")
            for (QAction* item : menu->menu()->actions())
                items[item->text()] = item;
    ASSERT_TRUE(items.contains("Select All") && items.contains("Copy"));

    // Keys that would edit: Undo, Redo, Cut, Paste, typing, deleting.
    for (const QKeyCombination keys :
         {Qt::CTRL | Qt::Key_Z, Qt::CTRL | Qt::SHIFT | Qt::Key_Z, Qt::CTRL | Qt::Key_X,
          Qt::CTRL | Qt::Key_V, QKeyCombination(Qt::Key_Backspace), QKeyCombination(Qt::Key_Q)})
        QTest::keyClick(view(), keys.key(), keys.keyboardModifiers());
    items["Undo"]->trigger();
    items["Redo"]->trigger();
    EXPECT_EQ(c.outputText(), expected);

    items["Select All"]->trigger();
    EXPECT_EQ(view()->selectionStart(), 0);
    EXPECT_EQ(view()->selectionEnd(), c.outputLog().size());
    items["Copy"]->trigger();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), expected);
    // Undo after a selection still changes nothing, and nothing reached the setup log.
    QTest::keyClick(view(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(c.outputText(), expected);
    EXPECT_EQ(readAllBytes(machine.paths().setupLog), logBefore);
    EXPECT_EQ(outputs.size(), 20000);
}

// A log far larger than one of the store's blocks, appended in pieces that
// straddle block edges: every byte and every line start is where it was
// written, whether the text is kept in its file or in memory (no folder to
// make the file in).
class LogStoreKeeps : public ::testing::TestWithParam<bool> {};

TEST_P(LogStoreKeeps, TextAndLineStartsAcrossManyBlocks) {
    const bool inFile = GetParam();
    QByteArray text;
    for (int i = 0; text.size() < 9'000'000; ++i)
        text += QByteArray("é→ line ").repeated(i % 37) + QByteArray::number(i) + '\n';
    text += "no line feed at the end";
    QTemporaryDir dir;
    LogStore store(inFile ? dir.path() : dir.path() + "/not-there");
    ASSERT_EQ(store.inFile(), inFile);
    for (qsizetype at = 0; at < text.size(); at += 700'001)
        store.append(
            QByteArrayView(text).sliced(at, std::min<qsizetype>(700'001, text.size() - at)));

    ASSERT_EQ(store.size(), text.size());
    EXPECT_TRUE(store.all() == text);
    QList<qint64> starts{0};
    for (qsizetype nl = text.indexOf('\n'); nl >= 0; nl = text.indexOf('\n', nl + 1))
        starts << nl + 1;
    ASSERT_EQ(store.lineCount(), starts.size());
    for (qsizetype line = 0; line < starts.size(); ++line) {
        ASSERT_EQ(store.lineStart(line), starts[line]) << "line " << line;
        ASSERT_EQ(store.lineAt(starts[line]), line);
    }
    EXPECT_EQ(store.lineEnd(starts.size() - 1), text.size());
    EXPECT_EQ(store.byteAt(text.size() - 1), 'd');
    const qint64 blockEdge = qint64(2) << 20;
    EXPECT_TRUE(store.bytes(blockEdge - 5, blockEdge + 5) == text.mid(blockEdge - 5, 10));
    // The file has no name: nothing of the log is left in the folder.
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Store, LogStoreKeeps, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "InFile" : "InMemory"; });
