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
    if (value == min || value == max) {
        pending_.stop();
        Tell();
    } else if (!pending_.isActive()) {
        pending_.start(kValuePace);
    }
}

void PacedValueEvents::Tell()
{
    QAccessibleValueChangeEvent event(control_, value_);
    QAccessible::updateAccessibility(&event);
}

}  // namespace qtui::accessibility
