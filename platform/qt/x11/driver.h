// The X11 driver: what galejo decides on an X display.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <string>

#include "platform/qt/display_driver.h"

namespace qtui {

// On X11 the window manager frames every window and the program places its
// boxes itself, centred on the work area, as Windows places a message box.
class X11Driver final : public DisplayDriver {
public:
    // The display DISPLAY names, once checked: its density and its
    // accessibility bus are read on the check's connection, which then
    // closes, so that start-up connects to the server once before Qt does,
    // not twice. Nothing when it cannot be used, with why in problem.
    static std::unique_ptr<X11Driver> Open(std::string* problem);

    X11Driver(std::string display, int density, std::string accessibilityBus);

    std::string Name() const override;
    int Density() const override { return density_; }
    std::string AccessibilityBus() const override { return accessibilityBus_; }
    void PointQtHere() const override;
    void QtStarted() override;
    void QtEnding() override { Follow(nullptr); }
    // A broken connection says so without a word to the server, whatever
    // Qt said.
    bool Lost(bool ask) const override;
    bool TellsOfBreak(const QString&) const override { return false; }
    bool ReportsOwnChoice(const QMessageLogContext&, const QString&) const override { return false; }
    void PlaceBox(QWidget* box) const override;
    QMargins FrameWindow(QWidget*) const override { return {}; }

    // The connection whose breaking means the server has gone, or nullptr
    // for none: Qt's, from QtStarted to QtEnding.
    void Follow(xcb_connection_t* connection) { followed_.store(connection); }

private:
    std::string display_;
    int density_;
    std::string accessibilityBus_;
    std::atomic<xcb_connection_t*> followed_{nullptr};
};

}  // namespace qtui
