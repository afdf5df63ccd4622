// A relay inside the process between the toolkit and the desktop buses, so
// that no bus can keep the program waiting.
#pragma once

#include <chrono>
#include <memory>
#include <string>

namespace qtui {

// The longest a bus may leave a question unanswered (an authentication line,
// a method call that wants a reply) or leave our bytes unread. A bus that
// takes longer is given up for the rest of the run.
inline constexpr std::chrono::milliseconds kBusAnswerTime{100};

// Listens on one private address per bus and hands every connection made
// there by this process on to the real bus, byte for byte, on a thread of
// its own. It follows the D-Bus framing just far enough to know what is owed
// to the client: the moment the bus owes an answer for longer than
// kBusAnswerTime, every connection to that bus is cut, so that a client
// waiting for the answer (the toolkit's D-Bus thread, and through it the GUI
// thread) sees the bus go at once instead of waiting for it; later
// connections to the address are closed as they come.
class BusRelay {
public:
    BusRelay();
    ~BusRelay();
    BusRelay(const BusRelay&) = delete;
    BusRelay& operator=(const BusRelay&) = delete;

    // A new route: returns the D-Bus address that leads to it. Connections
    // made there wait, within kBusAnswerTime, until the route is resolved.
    int AddRoute();
    std::string Address(int route) const;

    // Where the route leads: a D-Bus address of the real bus, or nothing, in
    // which case the route is given up. May be called from any thread.
    void Resolve(int route, const std::string& busAddress);

    // True once the route was given up, whether for a silent bus or for none.
    bool GivenUp(int route) const;

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace qtui
