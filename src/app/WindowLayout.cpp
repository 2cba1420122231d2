// Building the setup window's views, placing them, and the logs panel.
#include "app/ClosureSleeve.h"
#include "app/LogView.h"
#include "app/SetupWindowController.h"
#include "app/WindowFrameStore.h"
#include "dialogs/TextStyle.h"
#include "geometry/WindowGeometry.h"
#include "platform/StatusTexts.h"

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLayout>
#include <QMainWindow>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>

namespace {

// The logs panel hangs from the status line to the bottom margin.
void placeLogsPanel(QWidget* panel, const QWidget* container, QSizeF logoSize) {
    const QRectF frame = geometry::logsPanelFrame(container->size(), logoSize.height());
    panel->setGeometry(geometry::toTopLeft(frame, container->height()));
}

} // namespace

void SetupWindowController::buildUI() {
    using namespace geometry;

    // The title; closing the window ends the application.
    window_->setWindowTitle(QStringLiteral("ORBEL ZEVRA"));
    window_->setAttribute(Qt::WA_DeleteOnClose, false);

    // The root view, fixed to the content size so the window cannot be resized.
    auto* root = new QWidget;
    root->setObjectName(QStringLiteral("container"));
    root->setFixedSize(int(contentWidth), int(collapsedWindowHeight));
    window_->setCentralWidget(root);
    window_->layout()->setSizeConstraint(QLayout::SetFixedSize);
    container_ = root;
    root->installEventFilter(this);
    window_->installEventFilter(this);

    // The window goes where it was last left, or to the middle of the screen.
    restoreFrame();

    // The four command buttons.
    QPointer<SetupWindowController> self(this);
    configureButton(runNowBtn_, [self] {
        if (self)
            self->runNowPressed();
    });
    configureButton(setupBtn_, [self] {
        if (self)
            self->setupScheduledPressed();
    });
    configureButton(updateBtn_, [self] {
        if (self)
            self->updateSchedulePressed();
    });
    configureButton(uninstallBtn_, [self] {
        if (self)
            self->uninstallPressed();
    });
    // Return (and Enter) press Run now, as its key equivalent.
    runNowBtn_->setDefault(true);
    runNowBtn_->setAutoDefault(false);
    for (const int key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* shortcut = new QShortcut(QKeySequence(key), window_);
        connect(shortcut, &QShortcut::activated, runNowBtn_, &QPushButton::click);
    }

    // The status line, small and dimmed.
    statusLabel_->setFont(systemFont(12));
    useSecondaryColour(statusLabel_);

    // The logo, drawn at its display size; hidden when the image cannot be read.
    logoView_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QImageReader reader(setup_.logoResource);
    const QImage image = reader.read();
    if (!image.isNull()) {
        logoDisplaySize_ = geometry::logoDisplaySize(image.width(), image.height());
        if (logoDisplaySize_.width() > 0 && logoDisplaySize_.height() > 0) {
            const qreal ratio = qApp->devicePixelRatio();
            QPixmap pixmap =
                QPixmap::fromImage(image.scaled((logoDisplaySize_ * ratio).toSize(),
                                                Qt::KeepAspectRatio, Qt::SmoothTransformation));
            pixmap.setDevicePixelRatio(ratio);
            logoView_->setPixmap(pixmap);
        }
        logoView_->setToolTip(QStringLiteral("ORBEL"));
    } else {
        logoView_->hide();
    }

    // The version row under the logo: "v" and the bundle's version text.
    versionLabel_->setFont(systemFont(11));
    useSecondaryColour(versionLabel_);
    versionLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const QVariant& version = setup_.version;
    const bool isText = version.typeId() == QMetaType::QString;
    versionLabel_->setText(isText && !version.toString().isEmpty()
                               ? QStringLiteral("v") + version.toString()
                               : QStringLiteral("v?"));

    // The Logs toggle.
    logsToggle_->setCheckable(true);
    logsToggle_->setText(QStringLiteral("Logs ▸"));
    auto* sleeve = new ClosureSleeve(
        [self] {
            if (self)
                self->logsPressed();
        },
        logsToggle_);
    connect(logsToggle_, &QPushButton::clicked, sleeve, &ClosureSleeve::invoke);

    // The output log, which is its own scroll view (the logs panel). It is
    // read-only, monospaced 11 with a 6 x 6 inset, and wraps at its width; it
    // starts hidden at its smallest height.
    outputView_->setGeometry(geometry::toTopLeft(
        QRectF(margin, margin, contentWidth - 2 * margin, minPanelHeight), collapsedWindowHeight));
    outputView_->hide();

    // Add the views; the logs panel last, above the others.
    for (QWidget* view : {static_cast<QWidget*>(runNowBtn_), static_cast<QWidget*>(setupBtn_),
                          static_cast<QWidget*>(updateBtn_), static_cast<QWidget*>(uninstallBtn_),
                          static_cast<QWidget*>(logoView_), static_cast<QWidget*>(versionLabel_),
                          static_cast<QWidget*>(statusLabel_), static_cast<QWidget*>(logsToggle_),
                          static_cast<QWidget*>(outputView_)})
        view->setParent(root);
    outputView_->raise();

    // Place the views and show the first status.
    layoutFrames();
    setStatus(status::ready);
}

void SetupWindowController::layoutFrames() {
    if (!container_)
        return;
    const QSizeF content = container_->size();
    const geometry::Frames f = geometry::layoutFrames(content, logoDisplaySize_);
    const double H = content.height();
    if (f.logoShown) {
        logoView_->setGeometry(geometry::toTopLeft(f.logo, H));
        logoView_->show();
    } else {
        logoView_->hide();
    }
    versionLabel_->setGeometry(geometry::toTopLeft(f.version, H));
    QPushButton* buttons[] = {runNowBtn_, setupBtn_, updateBtn_, uninstallBtn_, logsToggle_};
    for (int i = 0; i < 5; ++i)
        buttons[i]->setGeometry(geometry::toTopLeft(f.buttons[size_t(i)], H));
    statusLabel_->setGeometry(geometry::toTopLeft(f.status, H));
}

void SetupWindowController::toggleLogs() {
    logsVisible_ = !logsVisible_;
    logsToggle_->setText(logsVisible_ ? QStringLiteral("Logs ▾") : QStringLiteral("Logs ▸"));
    logsToggle_->setChecked(logsVisible_);
    outputView_->setVisible(logsVisible_);
    if (!window_ || !container_)
        return;
    const double height =
        logsVisible_ ? geometry::expandedWindowHeight : geometry::collapsedWindowHeight;
    container_->setFixedSize(int(geometry::contentWidth), int(height));
    window_->adjustSize();
    layoutFrames();
    if (container_)
        placeLogsPanel(outputView_, container_, logoDisplaySize_);
    if (logsVisible_ && outputLog_.size() == 0)
        appendOutput(QStringLiteral("Logs ready.\n"));
}

void SetupWindowController::windowDidResize() {
    layoutFrames();
    if (logsVisible_ && container_)
        placeLogsPanel(outputView_, container_, logoDisplaySize_);
}

bool SetupWindowController::eventFilter(QObject* watched, QEvent* event) {
    if (watched == container_ && event->type() == QEvent::Resize)
        windowDidResize();
    if (watched == window_ && (event->type() == QEvent::Move || event->type() == QEvent::Close))
        saveFrame();
    return QObject::eventFilter(watched, event);
}

void SetupWindowController::restoreFrame() {
    window_->adjustSize();
    QPoint contentOffset;
    if (const std::optional<QRect> saved = WindowFrameStore(setup_.paths).load(&contentOffset)) {
        // Onto a screen there is now (a monitor removed, another scale).
        QList<QRect> areas;
        for (const QScreen* screen : QGuiApplication::screens())
            areas << screen->availableGeometry();
        // The frame is never smaller than the window within it.
        const QSize size = saved->size().expandedTo(window_->size());
        const QPoint frameAt =
            geometry::placeOnScreens(QRect(saved->topLeft(), size), areas).topLeft();
        // Where the borders are known the content is placed, which is what a
        // window manager places; otherwise the frame, as the platform can.
        if (contentOffset.isNull())
            window_->move(frameAt);
        else
            window_->setGeometry(QRect(frameAt + contentOffset, window_->size()));
        return;
    }
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        window_->move(area.center() - QPoint(window_->width() / 2, window_->height() / 2));
    }
}

void SetupWindowController::saveFrame() {
    if (!window_ || !window_->isVisible())
        return;
    // A window not laid out yet (as a window system may briefly report it)
    // has no frame worth keeping.
    const QSize content = container_ ? container_->size() : QSize();
    if (window_->width() < content.width() || window_->height() < content.height())
        return;
    const QRect frame = window_->frameGeometry();
    WindowFrameStore(setup_.paths).save(frame, window_->geometry().topLeft() - frame.topLeft());
}
