// Where a D-Bus address leads, for the transports the relay carries.
#pragma once

#include <optional>
#include <string>

namespace desktop_bus {

// A local socket: a path, or a name in the abstract namespace.
struct LocalSocket {
    std::string name;
    bool abstract = false;

    bool operator==(const LocalSocket&) const = default;
};

// The first unix:path= or unix:abstract= entry of a D-Bus address, its
// escapes undone; nothing when it names no such socket.
std::optional<LocalSocket> LocalSocketOf(const std::string& busAddress);

// The D-Bus address of the socket at path: unix:path= and the path with
// every byte escaped that does not stand for itself there; empty when it
// cannot be made.
std::string PathAddress(const std::string& path);

// A non-blocking connection to the bus there, or -1.
int ConnectToBus(const std::string& busAddress);

}  // namespace desktop_bus
