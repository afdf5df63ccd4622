// The program's first message box, built ahead of time.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>

#include "platform/qt/display_driver.h"

namespace qtui {

// A process's first message box in Qt is cold: the dialog classes, the
// style's polish, the box's font and its glyphs are all loaded on the spot,
// which costs tens of milliseconds between the program asking for the box
// and the box on screen. Once the owner window has painted its first frame,
// this builds that box hidden, in short steps run from the event loop, so
// that a tick falling due is held up by one step at most. No native window
// is made for it before it is shown: until then it exists for nobody else,
// neither on the screen nor for accessibility readers.
class PreparedBox {
public:
    ~PreparedBox() { Discard(); }

    // Starts preparing a box over owner, for that density and display, once
    // owner has painted. The display outlives this.
    void PrepareOver(QWidget* owner, int density, const DisplayDriver& display);

    // The prepared box if it is over owner, with whatever steps are done;
    // else nullptr. Ends the preparing either way. The caller sets everything
    // a box shows.
    std::unique_ptr<QMessageBox> TakeFor(QWidget* owner);

    // Drops the box and every pending step; due before Qt itself goes.
    void Discard();

private:
    void Step();

    QPointer<QWidget> owner_;
    QPointer<QMessageBox> box_;
    // Owns the pending steps and the paint watch, so none outlives this.
    std::unique_ptr<QTimer> steps_;
    int done_ = 0;
    int density_ = 0;
    const DisplayDriver* display_ = nullptr;
};

}  // namespace qtui
