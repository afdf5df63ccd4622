#include "paced_value.h"

#include <QAccessible>

namespace qtui::accessibility {

PacedValueEvents::PacedValueEvents(QObject* control) : QObject(control), control_(control)
{
    pending_.setSingleShot(true);
    connect(&pending_, &QTimer::timeout, this, [this] { Tell(); });
}

void PacedValueEvents::Changed(int value, int min, int max)
{
    value_ = value;
    // Nobody to tell: no reader, or the toolkit is not speaking to any.
    if (!QAccessible::isActive()) return;
    bool end = value == min || value == max;
    qint64 pace = kValuePace.count();
    qint64 since = sinceTold_.isValid() ? sinceTold_.elapsed() : pace;
    if (end || since >= pace) {
        pending_.stop();
        Tell();
        return;
    }
    if (!pending_.isActive()) pending_.start(static_cast<int>(pace - since));
}

void PacedValueEvents::Tell()
{
    QAccessibleValueChangeEvent event(control_, value_);
    QAccessible::updateAccessibility(&event);
    sinceTold_.start();
}

}  // namespace qtui::accessibility
