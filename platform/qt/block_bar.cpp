/*
 * Draws a progress bar by hand and shows its value to screen readers. SetRange and SetValue both
 * settle on one clamped value; a change repaints a visible bar at once, then goes to told_. The
 * accessible adapter reads value and range straight from the bar, so it holds no copy.
 */
#include "block_bar.h"

#include <QAccessibleWidget>
#include <QPainter>
#include <QtWidgets/qdrawutil.h>

#include <algorithm>

namespace qtui {

namespace {

class AccessibleBar : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    explicit AccessibleBar(BlockBar* bar) : QAccessibleWidget(bar, QAccessible::ProgressBar), bar_(bar) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast picks the second base's address, which a void pointer can no longer adjust.
        if (type == QAccessible::ValueInterface) return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QVariant currentValue() const override { return bar_->Value(); }
    // Only the program moves the bar.
    void setCurrentValue(const QVariant&) override {}
    QVariant maximumValue() const override { return bar_->Maximum(); }
    QVariant minimumValue() const override { return bar_->Minimum(); }
    QVariant minimumStepSize() const override { return 0; }

private:
    BlockBar* bar_;
};

}  // namespace

BlockBar::BlockBar(QWidget* parent, bool smooth)
    : QWidget(parent), smooth_(smooth), told_(new accessibility::PacedValueEvents(this))
{
}

void BlockBar::SetRange(int min, int max)
{
    min_ = min;
    // A max below min collapses to an empty range, keeping the clamp's bounds in order.
    max_ = std::max(min, max);
    SetValue(value_);
}

void BlockBar::SetValue(int value)
{
    value = std::clamp(value, min_, max_);
    if (value == value_) return;
    value_ = value;
    // Drawn at once, each step, as the toolkit's own bar is.
    if (isVisible()) repaint();
    told_->Changed(value_, min_, max_);
}

// A sunken well with blocks in the highlight colour.
void BlockBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QPalette& pal = palette();
    painter.fillRect(rect(), pal.color(QPalette::Button));
    qDrawShadePanel(&painter, rect(), pal, true, 1);
    QRect inner = rect().adjusted(2, 2, -2, -2);
    if (inner.width() <= 0 || inner.height() <= 0 || max_ <= min_) return;
    // Widened first, as the span of two ints can overflow an int. For 0 to 200, value 50 and inner
    // width 96, filled is 96 * 50 / 200 = 24.
    long long span = static_cast<long long>(max_) - min_;
    int filled = static_cast<int>(inner.width() * (static_cast<long long>(value_) - min_) / span);
    if (filled <= 0) return;
    QColor block = pal.color(QPalette::Active, QPalette::Highlight);
    if (smooth_) {
        painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), block);
        return;
    }
    int blockWidth = std::max(2, inner.height() * 2 / 3);
    const int gap = 2;
    // The last block is drawn whole even past filled, so the clip protects the border. At inner
    // height 16 blocks are 10 wide, and filled 24 gives two, at offsets 0 and 12.
    painter.setClipRect(inner);
    for (int x = inner.left(); x < inner.left() + filled; x += blockWidth + gap)
        painter.fillRect(QRect(x, inner.top(), blockWidth, inner.height()), block);
}

QAccessibleInterface* AccessibleBlockBar(QObject* object)
{
    auto* bar = dynamic_cast<BlockBar*>(object);
    return bar != nullptr ? new AccessibleBar(bar) : nullptr;
}

}  // namespace qtui
