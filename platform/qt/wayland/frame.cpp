/*
 * Draws a title bar, border and close button inside a top-level window's own area. AddOwnFrame
 * strips the window's flags, reserves room through its contents margins and attaches a Frame,
 * which works from then on as an event filter on the window. Painting, button layout and dragging
 * all start from the same TitleBar rectangle, whose height follows the application font, so the
 * margins and what is drawn agree only while that font stays the same.
 */
#include "platform/qt/wayland/frame.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QToolButton>
#include <QWindow>

#include <algorithm>


namespace qtui {

namespace {

constexpr int kBorder = 1;
const char kFramedProperty[] = "galejoOwnFrame";

// The frame is the desktop's, not the window's: it is lettered in the
// application's font, whatever font the window itself has.
int TitleHeight()
{
    return QFontMetrics(QApplication::font()).height() + 10;
}

QRect TitleBar(const QWidget& window)
{
    return QRect(kBorder, kBorder, window.width() - 2 * kBorder, TitleHeight());
}

class Frame : public QObject {
public:
    explicit Frame(QWidget* window) : QObject(window), window_(window), close_(new QToolButton(window))
    {
        close_->setObjectName(QStringLiteral("FrameClose"));
        close_->setAccessibleName(QStringLiteral("Close"));
        close_->setIcon(window->style()->standardIcon(QStyle::SP_TitleBarCloseButton, nullptr, window));
        close_->setAutoRaise(true);
        // The frame takes no keys: the window's own controls keep the focus.
        close_->setFocusPolicy(Qt::NoFocus);
        // Goes through QWidget::close, so the window's closeEvent can still refuse.
        QObject::connect(close_, &QToolButton::clicked, window, &QWidget::close);
        Layout();
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched != window_) return false;
        switch (event->type()) {
        case QEvent::Paint: Paint(); break;
        case QEvent::Resize:
        case QEvent::FontChange: Layout(); break;
        case QEvent::WindowTitleChange:
        case QEvent::WindowIconChange:
        case QEvent::ActivationChange: window_->update(TitleBar(*window_)); break;
        case QEvent::MouseButtonPress: {
            auto* press = static_cast<QMouseEvent*>(event);
            // Dragging the title bar moves the window, which on Wayland only
            // the compositor can do.
            if (press->button() == Qt::LeftButton && TitleBar(*window_).contains(press->position().toPoint()) &&
                window_->windowHandle() != nullptr) {
                window_->windowHandle()->startSystemMove();
                return true;
            }
            break;
        }
        default: break;
        }
        // The window still handles the event itself: its own paintEvent runs after the frame is
        // drawn and can paint over it.
        return false;
    }

private:
    void Layout()
    {
        int side = TitleHeight() - 4;
        QRect bar = TitleBar(*window_);
        // In a window 400 wide with a title height of 28, the bar spans x 1 to 398 and the side is
        // 24, so the button starts at 373 and leaves two pixels free above, below and to its
        // right.
        close_->setGeometry(bar.right() - side - 1, bar.top() + 2, side, side);
        close_->setIconSize(QSize(side - 6, side - 6));
    }

    void Paint()
    {
        QPainter painter(window_);
        painter.setFont(QApplication::font());
        const QPalette& palette = window_->palette();
        QRect bar = TitleBar(*window_);
        bool active = window_->isActiveWindow();
        painter.fillRect(bar, palette.color(QPalette::Active, active ? QPalette::Midlight : QPalette::Button));
        painter.setPen(palette.color(QPalette::Active, QPalette::Mid));
        painter.drawLine(bar.bottomLeft(), bar.bottomRight());
        painter.setPen(palette.color(QPalette::Active, QPalette::Shadow));
        // A one-pixel pen draws a rectangle's right and bottom edges just outside it, so without
        // the -1 they would be clipped.
        painter.drawRect(window_->rect().adjusted(0, 0, -1, -1));
        int x = bar.left() + 6;
        int iconSide = bar.height() - 8;
        QIcon icon = window_->windowIcon();
        if (!icon.isNull()) {
            icon.paint(&painter, QRect(x, bar.top() + 4, iconSide, iconSide));
            x += iconSide + 6;
        }
        // The title stops four pixels short of the button; in a very narrow window the width
        // becomes 0, not negative.
        QRect text(x, bar.top(), std::max(0, close_->x() - 4 - x), bar.height());
        painter.setPen(palette.color(active ? QPalette::Active : QPalette::Inactive, QPalette::WindowText));
        painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                         painter.fontMetrics().elidedText(window_->windowTitle(), Qt::ElideRight, text.width()));
    }

    QWidget* window_;
    QToolButton* close_;
};

}  // namespace

QMargins OwnFrameMargins()
{
    // With a title height of 28 the top margin is 1 + 28 + 1 = 30.
    return QMargins(kBorder, kBorder + TitleHeight() + 1, kBorder, kBorder);
}

// Call this before showing the window, since setWindowFlags hides a visible one.
void AddOwnFrame(QWidget* window)
{
    if (window->property(kFramedProperty).toBool()) return;
    window->setProperty(kFramedProperty, true);
    // Only the window's kind stays: Qt's Wayland plugin draws its own frame
    // for a window that asks for any frame part, frameless or not.
    window->setWindowFlags((window->windowFlags() & Qt::WindowType_Mask) | Qt::FramelessWindowHint);
    window->setContentsMargins(OwnFrameMargins());
    // The window is the Frame's parent and deletes it.
    new Frame(window);
}

}  // namespace qtui
