#include "scaled_box.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QScreen>

#include <algorithm>

#include "platform/core/scaling.h"

namespace qtui {

namespace {

// At the design density: the box's own limit, and a button as wide as
// the one the style gives a box there.
constexpr int kDesignDensity = 120;
constexpr int kDesignWidth = 500;
constexpr int kDesignButtonWidth = 80;

}  // namespace

BoxLimits BoxLimitsAt(int density)
{
    return {MulDiv(kDesignWidth, density, kDesignDensity), MulDiv(kDesignButtonWidth, density, kDesignDensity)};
}

ScaledBox::ScaledBox(int density, QWidget* parent)
    : QMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok, parent), density_(density)
{
}

void ScaledBox::showEvent(QShowEvent* event)
{
    // The base class sizes the box for its own limit first.
    QMessageBox::showEvent(event);
    FitToDensity();
}

bool ScaledBox::event(QEvent* event)
{
    bool handled = QMessageBox::event(event);
    switch (event->type()) {
    case QEvent::FontChange:
    case QEvent::StyleChange:
    case QEvent::LanguageChange:
        if (isVisible()) FitToDensity();
        break;
    default: break;
    }
    return handled;
}

// The same steps as the base class takes, with the density's limits.
void ScaledBox::FitToDensity()
{
    QLayout* grid = layout();
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (grid == nullptr || label == nullptr) return;
    BoxLimits limits = BoxLimitsAt(density_);
    for (QAbstractButton* button : buttons()) button->setMinimumWidth(limits.buttonWidth);
    int widest = limits.width;
    if (QScreen* shown = screen()) widest = std::min(widest, shown->availableGeometry().width());
    label->setWordWrap(false);
    grid->activate();
    int width = grid->totalMinimumSize().width();
    if (width > widest) {
        label->setWordWrap(true);
        grid->activate();
        width = std::max(widest, grid->totalMinimumSize().width());
    }
    int height = grid->hasHeightForWidth() ? grid->totalHeightForWidth(width) : grid->totalMinimumSize().height();
    setFixedSize(width, height);
}

}  // namespace qtui
