// The X11 driver: what galejo decides on an X display.
#pragma once

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/qt/display_driver.h"
#include "platform/qt/x11/display.h"

namespace qtui {

// On X11 the window manager frames every window and the program places its
// boxes itself, centred on the work area, as Windows places a message box.
class X11Driver final : public DisplayDriver {
public:
    // The display DISPLAY names, once checked: its density and its
    // accessibility bus are read on the check's connection, which stays
    // open until Qt has its own, so that a server lost while Qt connects is
    // seen hanging up there. Nothing when it cannot be used, with why in
    // problem.
    static std::unique_ptr<X11Driver> Open(std::string* problem);

    X11Driver(std::string display, int density, std::string accessibilityBus,
              std::optional<CheckedDisplay> checked = std::nullopt);

    std::string Name() const override;
    int Density() const override { return density_; }
    std::string AccessibilityBus() const override { return accessibilityBus_; }
    void PointQtHere() const override;
    // Xlib ends the process with a sentence of its own on a broken
    // connection; from QtStarting on, that is the lost display's end
    // instead, until Qt puts its own handler in place.
    void QtStarting() override;
    void QtStarted() override;
    void QtEnding() override { Follow(nullptr); }
    // A broken connection says so without a word to the server, whatever
    // Qt said; before Qt has one, the check's connection hung up does, for
    // which a server that is going is given half a second when asked.
    bool Lost(bool ask) const override;
    // Qt's own Xlib handler says so before Xlib ends the process.
    bool TellsOfBreak(const QString& message) const override;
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
    std::optional<CheckedDisplay> checked_;
    std::atomic<int> checkedFd_{-1};
    mutable std::atomic<int> checkLookers_{0};
    std::atomic<xcb_connection_t*> followed_{nullptr};
};

}  // namespace qtui
