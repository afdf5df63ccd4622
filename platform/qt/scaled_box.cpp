#include "scaled_box.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QPixmap>
#include <QScreen>
#include <QStyle>

#include <algorithm>

#include "platform/core/scaling.h"

namespace qtui {

namespace {

// At the system's design density: the box's own limit, and a button and an
// icon as large as the style gives a box there. The style's icon keeps its
// size at every density, however large the text beside it.
constexpr int kDesignWidth = 500;
constexpr int kDesignButtonWidth = 80;
constexpr int kDesignIconSize = 32;

QStyle::StandardPixmap PictureOf(QMessageBox::Icon icon)
{
    switch (icon) {
    case QMessageBox::Information: return QStyle::SP_MessageBoxInformation;
    case QMessageBox::Warning: return QStyle::SP_MessageBoxWarning;
    case QMessageBox::Question: return QStyle::SP_MessageBoxQuestion;
    default: return QStyle::SP_MessageBoxCritical;
    }
}

}  // namespace

BoxLimits BoxLimitsAt(int density)
{
    constexpr int design = backend::kSystemPartsDensity;
    return {MulDiv(kDesignWidth, density, design), MulDiv(kDesignButtonWidth, density, design),
            MulDiv(kDesignIconSize, density, design)};
}

ScaledBox::ScaledBox(int density, const DisplayDriver& display, QWidget* parent)
    : QMessageBox(QMessageBox::NoIcon, QString(), QString(), QMessageBox::Ok, parent),
      density_(density),
      display_(display)
{
}

void ScaledBox::showEvent(QShowEvent* event)
{
    // The base class sizes the box for its own limit first.
    QMessageBox::showEvent(event);
    FitToDensity();
    // Placed once its size is known and before it is mapped, so that the
    // window manager puts it there in the first place.
    display_.PlaceBox(this);
}

bool ScaledBox::event(QEvent* event)
{
    // The base class sizes itself anew on every layout request, with its own
    // limit; this box does so with the density's instead.
    if (event->type() != QEvent::LayoutRequest) return QMessageBox::event(event);
    bool handled = QDialog::event(event);
    if (isVisible()) FitToDensity();
    return handled;
}

// The same steps as the base class takes, with the density's limits. Its
// text and its picture are the labels the base class names, the names its
// style sheets have always gone by.
void ScaledBox::FitToDensity()
{
    QLayout* grid = layout();
    auto* label = findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (grid == nullptr || label == nullptr) return;
    BoxLimits limits = BoxLimitsAt(density_);
    // A frame the program draws itself goes round the designed box, as a
    // window manager's does.
    QMargins frame = contentsMargins();
    int widest = limits.width + frame.left() + frame.right();
    if (QScreen* shown = screen()) widest = std::min(widest, shown->availableGeometry().width());
    // Measuring turns the label's wrapping off and on, which asks for a new
    // layout: the same text in the same font and room is not fitted twice,
    // or the box would size itself over and over.
    Fitted now{label->text(), label->font(), widest, static_cast<int>(buttons().size()), icon()};
    if (fitted_ && *fitted_ == now && size() == fittedSize_) return;
    for (QAbstractButton* button : buttons()) button->setMinimumWidth(limits.buttonWidth);
    auto* picture = findChild<QLabel*>(QStringLiteral("qt_msgboxex_icon_label"));
    if (picture != nullptr && icon() != QMessageBox::NoIcon) {
        // An icon with no image that large gives a smaller one: drawn larger.
        int side = limits.iconSize;
        QPixmap image = style()->standardIcon(PictureOf(icon()), nullptr, this).pixmap(QSize(side, side));
        if (!image.isNull() && image.width() != side)
            image = image.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        picture->setPixmap(image);
    }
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
    fitted_ = now;
    fittedSize_ = QSize(width, height);
}

}  // namespace qtui
