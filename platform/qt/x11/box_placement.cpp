#include "platform/qt/x11/box_placement.h"

#include <QEvent>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>


namespace qtui {

namespace {

// A box's frame and its owner's are drawn by the same window manager in the
// same style: until the box has a frame of its own, its owner's stands in.
QMargins ExpectedFrame(const QWidget& box)
{
    if (QWindow* own = box.windowHandle(); own != nullptr && box.isVisible()) {
        QMargins margins = own->frameMargins();
        if (!margins.isNull()) return margins;
    }
    const QWidget* owner = box.parentWidget() != nullptr ? box.parentWidget()->window() : nullptr;
    if (owner != nullptr && owner->windowHandle() != nullptr) return owner->windowHandle()->frameMargins();
    return {};
}

// Where the box's client area goes for its frame to be centred. The
// client's place rather than the frame's: every window manager keeps a
// client where it is asked to be (static gravity) and puts its frame round
// it, while the frame's own corner is read in more than one way.
QPoint CentredClientCorner(const QWidget& box)
{
    const QWidget* owner = box.parentWidget() != nullptr ? box.parentWidget()->window() : nullptr;
    QScreen* screen = owner != nullptr ? owner->screen() : box.screen();
    if (screen == nullptr) return box.geometry().topLeft();
    // Qt reads _NET_WORKAREA for it, and follows it as it changes; without
    // one, it is the whole screen.
    QRect area = screen->availableGeometry();
    QMargins margins = ExpectedFrame(box);
    QSize frame = box.size().grownBy(margins);
    return {area.x() + (area.width() - frame.width()) / 2 + margins.left(),
            area.y() + (area.height() - frame.height()) / 2 + margins.top()};
}

// Moves the box again once its frame is known, should the stand-in have
// been wrong; the window manager tells the frame it gave a moment after
// the box is mapped.
class FrameCheck : public QObject {
public:
    explicit FrameCheck(QWidget* box) : QObject(box), box_(box) { box->installEventFilter(this); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == box_ && event->type() == QEvent::Paint) {
            box_->removeEventFilter(this);
            QTimer::singleShot(kFrameKnownMs, this, [this] {
                Correct();
                deleteLater();
            });
        }
        return false;
    }

private:
    static constexpr int kFrameKnownMs = 50;

    void Correct()
    {
        if (box_ == nullptr || !box_->isVisible() || box_->windowHandle() == nullptr) return;
        QPoint wanted = CentredClientCorner(*box_);
        QWindow* window = box_->windowHandle();
        if ((wanted - window->position()).manhattanLength() > 1) window->setPosition(wanted);
    }

    QPointer<QWidget> box_;
};

}  // namespace

void CentreOnWorkArea(QWidget* box)
{
    if (box->windowHandle() == nullptr) return;
    box->windowHandle()->setPosition(CentredClientCorner(*box));
    new FrameCheck(box);
}

}  // namespace qtui
