// The Wayland driver: what galejo decides on a Wayland compositor.
#pragma once

#include <memory>
#include <string>

#include "platform/qt/display_driver.h"

namespace qtui {

// On Wayland the compositor places every window; where it offers to draw
// no frames, the program frames its windows itself.
class WaylandDriver final : public DisplayDriver {
public:
    // The compositor WAYLAND_DISPLAY names (wayland-0 without it), once it
    // has answered the check; its connection stays open, to tell later
    // whether it has gone. Nothing when none can be used, with why in
    // problem.
    static std::unique_ptr<WaylandDriver> Open(std::string* problem);

    std::string Name() const override;
    int Density() const override { return density_; }
    // Only an X server's root window publishes one.
    std::string AccessibilityBus() const override { return {}; }
    void PointQtHere() const override;
    void QtStarting() override {}
    void QtStarted() override {}
    void QtEnding() override {}
    bool Lost(bool ask) const override;
    bool TellsOfBreak(const QString& message) const override;
    bool ReportsOwnChoice(const QMessageLogContext& context, const QString& message) const override;
    void PlaceBox(QWidget*) const override {}
    QMargins FrameWindow(QWidget* window) const override;

private:
    WaylandDriver(int density, bool ownFrames) : density_(density), ownFrames_(ownFrames) {}

    int density_;
    bool ownFrames_;
};

}  // namespace qtui
