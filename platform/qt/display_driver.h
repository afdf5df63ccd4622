// What a display system decides for the Qt backend. There are two drivers,
// one in x11/ and one in wayland/; the entry opens one of them at start and
// everything else asks it, so what galejo does differently on each system is
// read in those two folders and nowhere else.
#pragma once

#include <QMargins>
#include <QString>
#include <QWidget>
#include <QtGlobal>

#include <string>

namespace qtui {

class DisplayDriver {
public:
    virtual ~DisplayDriver() = default;

    // The display as the user knows it, for the program's own lines:
    // "display :0", "Wayland display wayland-0".
    virtual std::string Name() const = 0;

    // Pixels per inch everything the program shows is drawn for, read once
    // when the display was opened, before Qt starts.
    virtual int Density() const = 0;

    // The accessibility bus address the display publishes for its clients,
    // empty when it publishes none.
    virtual std::string AccessibilityBus() const = 0;

    // Due before Qt starts, while no other thread reads the environment:
    // tells Qt to run on this display and on nothing the environment
    // prefers.
    virtual void PointQtHere() const = 0;

    // Qt's application is about to connect to the display; it is up; it is
    // about to go. Between the last two, a lost display may be learnt from
    // Qt's own connection; before that, from the driver's.
    virtual void QtStarting() = 0;
    virtual void QtStarted() = 0;
    virtual void QtEnding() = 0;

    // True when the display has gone. With ask, a display not yet known to
    // be gone may be put to the test, which can take a moment; without, it
    // is only looked at, with system calls alone. Safe from any thread and
    // inside a message handler; without ask, inside a signal handler too.
    virtual bool Lost(bool ask) const = 0;

    // Whether a message of Qt's is its own word on a broken connection to
    // this display: worth asking the display whether it has gone.
    virtual bool TellsOfBreak(const QString& message) const = 0;

    // Whether a message of Qt's only tells of a choice the driver made for
    // it, which is no news for whoever runs the program.
    virtual bool ReportsOwnChoice(const QMessageLogContext& context, const QString& message) const = 0;

    // Places a box whose size is known, before it is mapped.
    virtual void PlaceBox(QWidget* box) const = 0;

    // Gives a top-level window the frame the program draws itself where the
    // display system draws none, and tells what that frame takes round the
    // client area: nothing where the system frames its windows.
    virtual QMargins FrameWindow(QWidget* window) const = 0;
};

}  // namespace qtui
