#include "prepared_box.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLayout>
#include <QPainter>

#include "scaled_box.h"

namespace qtui {

namespace {

// The letters the program's boxes are written in, so their glyphs are ready.
const char kSampleText[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz \xc5\xbe\xc5\xbd 0123456789 .,:;!?()'\"-";

class FirstPaint : public QObject {
public:
    FirstPaint(QTimer* then, QWidget* watched) : QObject(then), then_(then)
    {
        watched->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // The filter sees the paint before it is done: the timer is
            // started once it is, so that a tick that fell due meanwhile
            // is still first in line.
            QMetaObject::invokeMethod(then_, qOverload<>(&QTimer::start), Qt::QueuedConnection);
            deleteLater();
        }
        return false;
    }

private:
    QTimer* then_;
};

}  // namespace

void PreparedBox::PrepareOver(QWidget* owner, int density, const DisplayDriver& display)
{
    if (owner == nullptr || owner_ != nullptr) return;
    owner_ = owner;
    density_ = density;
    display_ = &display;
    // A timer rather than a posted call: a tick already due goes first.
    steps_ = std::make_unique<QTimer>();
    steps_->setSingleShot(true);
    steps_->setInterval(0);
    QObject::connect(steps_.get(), &QTimer::timeout, steps_.get(), [this] { Step(); });
    new FirstPaint(steps_.get(), owner);
}

void PreparedBox::Step()
{
    if (owner_ == nullptr) return;
    switch (done_) {
    case 0:
        // The box's font, which the window does not use.
        QFontMetrics(QApplication::font("QMessageBox")).horizontalAdvance(QString::fromUtf8(kSampleText));
        break;
    case 1:
        // The same construction as a box made on the spot.
        // Without the letters: a label's text reaches screen readers the
        // moment it is set, and nobody can see this box yet.
        box_ = new ScaledBox(density_, *display_, owner_);
        break;
    case 2:
        if (box_ == nullptr) return;
        // Style, fonts and the text's layout.
        box_->ensurePolished();
        if (QLayout* layout = box_->layout()) layout->activate();
        box_->adjustSize();
        break;
    case 3: {
        if (box_ == nullptr) return;
        // One frame drawn off screen: the painting code, and the letters
        // wrapped and drawn in the box's font for their glyphs.
        QImage frame(box_->size(), QImage::Format_ARGB32_Premultiplied);
        box_->render(&frame);
        QPainter painter(&frame);
        painter.setFont(QApplication::font("QMessageBox"));
        painter.drawText(frame.rect(), Qt::TextWordWrap, QString::fromUtf8(kSampleText));
        break;
    }
    default:
        return;
    }
    ++done_;
    steps_->start();
}

std::unique_ptr<QMessageBox> PreparedBox::TakeFor(QWidget* owner)
{
    // Only the first box is prepared, whether or not it is taken.
    steps_.reset();
    std::unique_ptr<QMessageBox> box(box_.data());
    box_ = nullptr;
    if (box && (owner == nullptr || box->parentWidget() != owner)) box.reset();
    return box;
}

void PreparedBox::Discard()
{
    steps_.reset();
    delete box_.data();
    box_ = nullptr;
}

}  // namespace qtui
