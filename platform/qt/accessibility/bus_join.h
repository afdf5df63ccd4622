// How the program joins the accessibility bus: it finds the bus and the
// status of accessibility itself, off the GUI thread, as Qt would (the
// environment's AT_SPI_BUS_ADDRESS, else the address published on the root
// window, else the session bus's accessibility service), and resolves the
// relay's accessibility route to it only when accessibility is on: always
// (QT_LINUX_ACCESSIBILITY_ALWAYS_ON), or by the service's status (a screen
// reader runs, or it was asked for). A known bus whose status does not come
// in time counts as on; where only the service can name the bus, a service
// that does not answer in time is asked again until it does. Unless
// accessibility is always on, the toolkit is refused the bus until it is
// known to be on, and connected afresh then, so that no bridge switches
// itself on where nobody listens (Qt 6.5 and later would, on any bus they
// reach). A status that says off is watched: a screen reader that starts
// later switches it on, and the program joins the accessibility bus then.
// Once joined, the session bus's accessibility service is watched too: a
// launcher that ended and started again brings a bus of its own, which the
// route leads to from then on, and the bridge joins it (ReaderContact).
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "platform/linux/bus/relay.h"
#include "status_watch.h"

namespace qtui::accessibility {

struct SwitchDecision;

class BusJoin {
public:
    // Due before the toolkit starts. route: the relay's accessibility route,
    // resolved here; sessionVia: the relay's address of the session bus,
    // empty where there is none; known: the accessibility bus named by the
    // environment or the root window, if any.
    BusJoin(desktop_bus::BusRelay& relay, int route, const std::string& sessionVia, const std::string& known,
            bool alwaysOn);
    ~BusJoin();
    BusJoin(const BusJoin&) = delete;
    BusJoin& operator=(const BusJoin&) = delete;

    // Due once the toolkit is up: builds Qt's accessibility bridge, which
    // connects through the relay, and, when accessibility is on, has it
    // register the program there once the first window is painted.
    void Join();

private:
    void Look(const std::string& via, const std::string& known, bool alwaysOn);

    desktop_bus::BusRelay& relay_;
    int route_;
    std::shared_ptr<SwitchDecision> decision_;
    // Whether the toolkit is refused the accessibility bus at the start, to
    // be connected again once accessibility is known to be on.
    bool connectAgain_ = false;
    // Where the status says off, the lookup waits on it for a screen reader
    // to switch it on.
    StatusWatch statusWatch_;
    std::thread lookup_;
};

}  // namespace qtui::accessibility
