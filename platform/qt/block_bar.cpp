#include "block_bar.h"

#include <QPainter>
#include <QtWidgets/qdrawutil.h>

#include <algorithm>

namespace qtui {

// A sunken well with blocks in the highlight colour.
void BlockBar::paintEvent(QPaintEvent*)
{
        QPainter painter(this);
        const QPalette& pal = palette();
        painter.fillRect(rect(), pal.color(QPalette::Button));
        qDrawShadePanel(&painter, rect(), pal, true, 1);
        QRect inner = rect().adjusted(2, 2, -2, -2);
        if (inner.width() <= 0 || inner.height() <= 0 || maximum() <= minimum()) return;
        long long span = static_cast<long long>(maximum()) - minimum();
        int filled = static_cast<int>(inner.width() * (static_cast<long long>(value()) - minimum()) / span);
        if (filled <= 0) return;
        QColor block = pal.color(QPalette::Active, QPalette::Highlight);
        if (smooth_) {
            painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), block);
            return;
        }
        int blockWidth = std::max(2, inner.height() * 2 / 3);
        const int gap = 2;
        painter.setClipRect(inner);
        for (int x = inner.left(); x < inner.left() + filled; x += blockWidth + gap)
            painter.fillRect(QRect(x, inner.top(), blockWidth, inner.height()), block);
    }

}  // namespace qtui
