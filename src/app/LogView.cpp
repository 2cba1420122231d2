#include "app/LogView.h"

#include "log/LogStore.h"
#include "platform/Utf8StreamDecoder.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QScrollBar>
#include <algorithm>
#include <climits>

LogView::LogView(const LogStore& store, QWidget* parent)
    : QAbstractScrollArea(parent), store_(store),
      rows_(
          store, [this] { return font(); }, [this] { return wrapWidth(); }) {
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    mono.setWeight(QFont::Normal);
    setFont(mono);
    setFocusPolicy(Qt::StrongFocus);
    setFrameShape(QFrame::StyledPanel);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(true);
    viewport()->setCursor(Qt::IBeamCursor);
    frame_.setSingleShot(true);
    frame_.setInterval(16);
    connect(&frame_, &QTimer::timeout, this, [this] {
        if (!isVisible())
            return;
        syncScrollBar();
        viewport()->update();
    });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &LogView::scrollBarMoved);
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &LogView::scrollBarAction);
}

LogView::~LogView() = default;

void LogView::noteAppended() {
    follow_ = true;
    if (!frame_.isActive())
        frame_.start();
}

QString LogView::text() const {
    return textOfUtf8(store_.all());
}

bool LogView::hasText() const {
    return store_.size() > 0;
}

QString LogView::selectedText() const {
    return textOfUtf8(store_.bytes(selectionStart(), selectionEnd()));
}

void LogView::setSelection(qint64 anchor, qint64 position) {
    const bool had = hasSelection();
    anchor_ = std::clamp<qint64>(anchor, 0, store_.size());
    position_ = std::clamp<qint64>(position, 0, store_.size());
    viewport()->update();
    if (had != hasSelection())
        Q_EMIT copyAvailable(hasSelection());
}

void LogView::copy() {
    if (hasSelection())
        QGuiApplication::clipboard()->setText(selectedText());
}

void LogView::selectAll() {
    setSelection(0, store_.size());
}

// --- Placing rows on screen.

qreal LogView::wrapWidth() const {
    return std::max<qreal>(1, viewport()->width() - 2 * inset);
}

QList<LogView::PlacedRow> LogView::placeRows() const {
    QList<PlacedRow> rows;
    const qreal height = viewport()->height();
    auto rowHeight = [this](const RowPos& pos) {
        const QTextLine line = rows_.layoutOf(pos.seg)->layout.lineAt(pos.row);
        return line.isValid() ? line.height() : QFontMetricsF(font()).lineSpacing();
    };
    RowPos pos;
    qreal y = inset;
    if (follow_) {
        // From the last row upwards, until the view is full.
        pos = rows_.rowOf(store_.size());
        qreal bottom = height - inset;
        bool more = true;
        for (;;) {
            const qreal h = rowHeight(pos);
            bottom -= h;
            rows.prepend({pos, bottom, h});
            if (bottom <= 0)
                break;
            if (!rows_.previousRow(pos)) {
                more = false;
                break;
            }
        }
        // A log shorter than the view starts at the top instead.
        if (!more && rows.first().top > inset) {
            const qreal shift = inset - rows.first().top;
            for (PlacedRow& row : rows)
                row.top += shift;
        }
        return rows;
    }
    pos = rows_.rowOf(topByte_);
    if (rows_.rowStart(pos) > 0)
        y = 0;
    for (;;) {
        const qreal h = rowHeight(pos);
        rows.append({pos, y, h});
        y += h;
        if (y >= height || !rows_.nextRow(pos))
            break;
    }
    return rows;
}

QList<LogView::Row> LogView::visibleRows() const {
    QList<Row> rows;
    for (const PlacedRow& row : placeRows())
        rows.append({rows_.rowStart(row.pos), rows_.rowEnd(row.pos), int(row.top)});
    return rows;
}

LogView::RowPos LogView::topForBottomRow(const RowPos& bottom) const {
    auto rowHeight = [this](const RowPos& pos) {
        return rows_.layoutOf(pos.seg)->layout.lineAt(pos.row).height();
    };
    RowPos top = bottom;
    qreal room = viewport()->height() - 2 * inset - rowHeight(bottom);
    for (RowPos before = top; rows_.previousRow(before);) {
        room -= rowHeight(before);
        if (room < 0)
            break;
        top = before;
    }
    return top;
}

LogView::RowPos LogView::lastPageTop() const {
    return topForBottomRow(rows_.rowOf(store_.size()));
}

bool LogView::reachesEndFrom(const RowPos& top) const {
    return rows_.rowStart(top) >= rows_.rowStart(lastPageTop());
}

void LogView::scrollToRow(const RowPos& top) {
    follow_ = reachesEndFrom(top);
    topByte_ = rows_.rowStart(top);
    syncScrollBar();
    viewport()->update();
}

void LogView::scrollRows(int rows) {
    RowPos pos = follow_ ? lastPageTop() : rows_.rowOf(topByte_);
    for (; rows > 0 && rows_.nextRow(pos); --rows) {
    }
    for (; rows < 0 && rows_.previousRow(pos); ++rows) {
    }
    scrollToRow(pos);
}

int LogView::pageRows() const {
    return std::max(
        1, int((viewport()->height() - 2 * inset) / QFontMetricsF(font()).lineSpacing()) - 1);
}

void LogView::ensureVisible(qint64 offset) {
    const RowPos target = rows_.rowOf(offset);
    const qint64 start = rows_.rowStart(target);
    const QList<PlacedRow> rows = placeRows();
    if (rows.isEmpty())
        return;
    const qreal height = viewport()->height();
    for (const PlacedRow& row : rows)
        if (rows_.rowStart(row.pos) == start && row.top >= 0 && row.top + row.height <= height)
            return;
    if (start < rows_.rowStart(rows.first().pos)) {
        scrollToRow(target);
        return;
    }
    // Below the view: make it the last whole row.
    scrollToRow(topForBottomRow(target));
}

// --- The scroll bar measures the log in bytes, scaled down to fit an int.

namespace {
qint64 barScale(qint64 size) {
    return std::max<qint64>(1, size / (INT_MAX / 2) + 1);
}
} // namespace

void LogView::syncScrollBar() {
    const qint64 scale = barScale(store_.size());
    const qint64 last = rows_.rowStart(lastPageTop());
    const QList<PlacedRow> rows = placeRows();
    const qint64 shown =
        rows.isEmpty() ? 1 : rows_.rowEnd(rows.last().pos) - rows_.rowStart(rows.first().pos);
    syncingBar_ = true;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, int(last / scale));
    bar->setPageStep(int(std::max<qint64>(1, shown / scale)));
    bar->setValue(follow_ ? bar->maximum() : int(topByte_ / scale));
    syncingBar_ = false;
}

void LogView::scrollBarMoved(int value) {
    if (syncingBar_)
        return;
    const qint64 byte = qint64(value) * barScale(store_.size());
    if (value >= verticalScrollBar()->maximum())
        follow_ = true, topByte_ = rows_.rowStart(lastPageTop());
    else
        follow_ = false, topByte_ = rows_.rowStart(rows_.rowOf(byte));
    viewport()->update();
}

void LogView::scrollBarAction(int action) {
    int rows = 0;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        rows = 1;
        break;
    case QAbstractSlider::SliderSingleStepSub:
        rows = -1;
        break;
    case QAbstractSlider::SliderPageStepAdd:
        rows = pageRows();
        break;
    case QAbstractSlider::SliderPageStepSub:
        rows = -pageRows();
        break;
    default:
        return;
    }
    // Step by rows, not by bytes, then let the bar show where that landed.
    scrollRows(rows);
    verticalScrollBar()->setSliderPosition(verticalScrollBar()->value());
}

// --- Events.

void LogView::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    syncScrollBar();
}

void LogView::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    syncScrollBar();
}
