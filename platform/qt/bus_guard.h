// The Qt backend's guard against the desktop buses: a session bus or an
// accessibility bus that hangs, freezes, refuses or is missing must never
// keep the window or the alerts waiting.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/linux/bus/relay.h"
#include "platform/qt/accessibility/status_watch.h"

namespace qtui {

// While it lives, every bus the toolkit opens goes through a BusRelay: the
// session bus named by the environment, and the accessibility bus. To Qt the
// accessibility bus is always the relay's (AT_SPI_BUS_ADDRESS), so that Qt
// never asks the session bus for it on the GUI thread; the guard looks it
// up itself, off that thread, as Qt would: the environment's own
// AT_SPI_BUS_ADDRESS, else the address published on the root window, else
// the session bus's accessibility service; and it is used, as Qt uses it,
// only when accessibility is on: always (QT_LINUX_ACCESSIBILITY_ALWAYS_ON),
// or by the service's status (a screen reader runs, or it was asked for);
// a known bus whose status does not come in time counts as on, and where
// only the service can name the bus, a service that does not answer in time
// is asked again until it does. Unless accessibility is always on, the
// toolkit is refused the bus until it is known to be on, and connected
// afresh then, so that no bridge switches itself on where nobody listens
// (Qt 6.5 and later would, on any bus they reach). A status that says off is watched:
// a screen reader that starts later switches it on, and the program joins
// the accessibility bus then.
// Where no session bus is named, the toolkit is pointed at an address that
// refuses at once, so that no bus is launched for it.
class BusGuard {
public:
    // Due before the toolkit starts, while no other thread reads the
    // environment: this reads and sets it. rootWindowBus is the root window's
    // accessibility bus address, empty when it has none.
    explicit BusGuard(const std::string& rootWindowBus);
    ~BusGuard();

    // Due once the toolkit is up: builds Qt's accessibility bridge, which
    // connects through the relay, and, when accessibility is on, has it
    // register the program there once the first window is painted.
    void JoinAccessibilityBus();
    BusGuard(const BusGuard&) = delete;
    BusGuard& operator=(const BusGuard&) = delete;

    struct Decision;

private:
    desktop_bus::BusRelay relay_;
    std::shared_ptr<Decision> decision_;
    int accessibilityRoute_ = -1;
    // Whether the toolkit is refused the accessibility bus at the start, to
    // be connected again once accessibility is known to be on.
    bool connectAgain_ = false;
    // Where the status says off at the start, the lookup waits on it for a
    // screen reader to switch it on.
    accessibility::StatusWatch statusWatch_;
    std::thread lookup_;
};

}  // namespace qtui
