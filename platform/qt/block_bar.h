// The progress bar in its classic segmented look, whatever the style.
#pragma once

#include <QProgressBar>

namespace qtui {

class BlockBar : public QProgressBar {
public:
    BlockBar(QWidget* parent, bool smooth) : QProgressBar(parent), smooth_(smooth) {}

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool smooth_;
};

}  // namespace qtui
