// The progress bar in its classic segmented look, whatever the style. It
// keeps its own value, so that screen readers hear of its changes at a pace
// they can follow (accessibility/paced_value.h) while they read its value as
// it is.
#pragma once

#include <QWidget>

#include "platform/qt/accessibility/paced_value.h"

class QAccessibleInterface;

namespace qtui {

class BlockBar : public QWidget {
public:
    BlockBar(QWidget* parent, bool smooth);

    void SetRange(int min, int max);
    // Held within the range.
    void SetValue(int value);
    int Minimum() const { return min_; }
    int Maximum() const { return max_; }
    int Value() const { return value_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool smooth_;
    int min_ = 0;
    int max_ = 100;
    int value_ = 0;
    accessibility::PacedValueEvents* told_;
};

// What readers see of a BlockBar: a progress bar with its value; nullptr
// for any other object.
QAccessibleInterface* AccessibleBlockBar(QObject* object);

}  // namespace qtui
