// The Qt backend's guard against the desktop buses: a session bus or an
// accessibility bus that hangs, freezes, refuses or is missing must never
// keep the window or the alerts waiting.
#pragma once

#include <memory>
#include <string>

#include "platform/linux/bus/relay.h"

namespace qtui {

namespace accessibility {
class BusJoin;
}

// While it lives, every bus the toolkit opens goes through a BusRelay: the
// session bus named by the environment, and the accessibility bus. To Qt the
// accessibility bus is always the relay's (AT_SPI_BUS_ADDRESS), so that Qt
// never asks the session bus for it on the GUI thread; where that route
// leads, and when, is the accessibility side's to find (accessibility/
// bus_join.h). Where no session bus is named, the toolkit is pointed at an
// address that refuses at once, so that no bus is launched for it.
class BusGuard {
public:
    // Due before the toolkit starts, while no other thread reads the
    // environment: this reads and sets it. rootWindowBus is the root window's
    // accessibility bus address, empty when it has none.
    explicit BusGuard(const std::string& rootWindowBus);
    ~BusGuard();

    // Due once the toolkit is up: has the toolkit join the accessibility bus
    // when accessibility is on.
    void JoinAccessibilityBus();
    BusGuard(const BusGuard&) = delete;
    BusGuard& operator=(const BusGuard&) = delete;

private:
    desktop_bus::BusRelay relay_;
    // Gone before the relay it uses.
    std::unique_ptr<accessibility::BusJoin> accessibility_;
};

}  // namespace qtui
