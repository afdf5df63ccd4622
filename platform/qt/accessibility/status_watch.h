// Waits, off the GUI thread, for the desktop to switch accessibility on: a
// screen reader that starts sets the accessibility service's status, and
// the service announces the change on the session bus.
#pragma once

#include <functional>

struct DBusConnection;

namespace qtui::accessibility {

class StatusWatch {
public:
    StatusWatch();
    ~StatusWatch();
    StatusWatch(const StatusWatch&) = delete;
    StatusWatch& operator=(const StatusWatch&) = delete;

    // Blocks until the status says accessibility is on (true), or until
    // Stop is called or the session bus goes (false), on bus: a connection
    // to the session bus already greeted, which the watch uses alone while
    // it waits. isOn reads the status there once the watch listens for
    // changes, so that a change made just before cannot be missed. Wakes
    // for nothing else.
    bool WaitUntilOn(DBusConnection* bus, const std::function<bool(DBusConnection*)>& isOn);

    // From any thread, before or while WaitUntilOn runs: it returns false.
    void Stop();

private:
    int stop_;
};

}  // namespace qtui::accessibility
