// The program's message box, laid out for the screen's density.
#pragma once

#include <QFont>
#include <QMessageBox>
#include <QSize>
#include <QString>

#include <optional>

#include "platform/qt/display_driver.h"

namespace qtui {

// What a box may take at a density, in pixels. The box is designed at the
// system parts' density (120 dots per inch), and every length grows with
// the density: a text that wraps into two lines at 120 wraps the same way
// at 288, only larger.
struct BoxLimits {
    int width;         // widest the box gets before its text wraps
    int buttonWidth;   // narrowest its button is
    int iconSize;      // the side of its icon, when it shows one
};
BoxLimits BoxLimitsAt(int density);

// A QMessageBox keeps its width under a fixed 500 pixels, whatever the
// density its text is drawn at; this one keeps it under BoxLimitsAt's,
// and never wider than the screen it opens on. It opens where the display's
// driver places it.
class ScaledBox : public QMessageBox {
public:
    ScaledBox(int density, const DisplayDriver& display, QWidget* parent);

protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;

private:
    void FitToDensity();

    struct Fitted {
        QString text;
        QFont font;
        int widest, buttons;
        QMessageBox::Icon icon;
        bool operator==(const Fitted&) const = default;
    };

    int density_;
    const DisplayDriver& display_;
    std::optional<Fitted> fitted_;
    QSize fittedSize_;
};

}  // namespace qtui
