// Tells screen readers of a control's value changes at a pace they can
// follow. A reader spends some time on every event, and a bar that moves
// every few milliseconds would queue its values ahead of whatever comes
// next (an alert, say), delaying it by as many steps. So a value is told at
// most once every kValuePace, the latest one when the pace allows, and the
// end of the range at once. A reader that asks reads the value as it is.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>

namespace qtui::accessibility {

inline constexpr std::chrono::milliseconds kValuePace{100};

class PacedValueEvents : public QObject {
public:
    explicit PacedValueEvents(QObject* control);

    // The control's value is now value, within min..max.
    void Changed(int value, int min, int max);

private:
    void Tell();

    QObject* control_;
    int value_ = 0;
    // Runs only while a value waits to be told.
    QTimer pending_;
    QElapsedTimer sinceTold_;
};

}  // namespace qtui::accessibility
