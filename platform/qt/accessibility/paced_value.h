// Tells screen readers of a control's value changes at a pace they can
// follow. A reader spends some time on every event, and a bar that moves
// every few milliseconds would queue its values ahead of whatever comes
// next (an alert, say), delaying it by as many steps. So a change is told
// kValuePace after it, with whatever value the control has then, and the
// changes meanwhile go with it; only reaching either end of the range is
// told at once, so that a reader hears a bar's end before what follows it.
// A reader that asks reads the value as it is.
#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace qtui::accessibility {

inline constexpr std::chrono::milliseconds kValuePace{250};

class PacedValueEvents : public QObject {
public:
    explicit PacedValueEvents(QObject* control);

    // The control's value is now value, within min..max.
    void Changed(int value, int min, int max);

private:
    void Tell();

    QObject* control_;
    int value_ = 0;
    // Runs only while a change waits to be told.
    QTimer pending_;
};

}  // namespace qtui::accessibility
