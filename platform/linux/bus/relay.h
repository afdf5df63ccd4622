// A relay inside the process between the toolkit and the desktop buses, so
// that no bus can keep the program waiting.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace desktop_bus {

// The longest a bus may leave a question unanswered: an authentication line
// or a method call that wants a reply.
inline constexpr std::chrono::milliseconds kBusAnswerTime{100};

// The most a link holds for one side, counting every byte: what waits to
// be sent and the message held back until it is whole. One message of the
// protocol's largest (128 MiB) and as much again as half of one waiting
// for a side that reads slower than the other writes.
inline constexpr size_t kMaxHeldPerDirection = 192u << 20;

// Listens on one private address per bus and hands every connection made
// there by this process on to the real bus, byte for byte, on a thread of
// its own. It follows the D-Bus framing just far enough to know what is owed
// to the client (wire.h), and deadlines belong to calls: a call left
// unanswered for kBusAnswerTime gets an error reply from the relay, so that
// a client waiting for it (the toolkit's D-Bus thread, and through it the
// GUI thread) goes on; the bus's late reply is dropped, and the connection
// carries on, so a bus that answers again is used again. The bus's messages
// are passed on whole, so that such an error can always go in between, even
// while the bus is stopped in the middle of one. A connection is cut only
// while it is still in its handshake when its deadline passes (the client
// has no connection to keep yet), or when it would hold more than
// kMaxHeldPerDirection for one side. The addresses are sockets in a folder only this user can enter, and
// the relay takes nothing from another process.
class BusRelay {
public:
    BusRelay();
    ~BusRelay();
    BusRelay(const BusRelay&) = delete;
    BusRelay& operator=(const BusRelay&) = delete;

    // A new route, by its number. Connections made at its address are
    // refused at once until the route is resolved: a client never waits for
    // a bus that is not known yet.
    int AddRoute();
    // The D-Bus address that leads to the route; one that refuses at once
    // when the relay cannot serve it.
    std::string Address(int route) const;

    // Where the route leads: a D-Bus address of the real bus, or nothing, in
    // which case every connection there is refused. Only the first call
    // counts. May be called from any thread.
    void Resolve(int route, const std::string& busAddress);
    // Where the route leads from now on, for a bus that replaced the one it
    // was resolved to: connections made from now on go there, and those made
    // before stay with their bus while it lasts. May be called from any
    // thread.
    void Reroute(int route, const std::string& busAddress);

    // What the relay did late for a route's clients: it failed a call the
    // bus left unanswered, or the bus's own answer to such a call came after
    // all, so the bus answers again and what that answer carried must be
    // asked for anew.
    enum class Late { kCallFailed, kAnswerCame };
    // Tells watch each time, on the relay's thread; a failure is told before
    // the client can have it. The watch must not call the relay. An empty
    // watch stops the telling: none is called once this returns.
    void WatchLateCalls(int route, std::function<void(Late)> watch);

private:
    class Worker;
    std::unique_ptr<Worker> worker_;
};

}  // namespace desktop_bus
