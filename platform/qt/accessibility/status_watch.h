// Waits, off the GUI thread, for the desktop to switch accessibility on: a
// screen reader that starts sets the accessibility service's status, and
// the service announces the change on the session bus.
#pragma once

#include <functional>
#include <string>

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

    // What ended a wait for the accessibility bus to be replaced.
    enum class Replacement { kReplaced, kNudged, kStopped, kGone };
    // Blocks until the session bus's accessibility service is owned by
    // another connection than owner says (its launcher ended and another
    // started), until Nudge or Stop is called, or until the session bus goes;
    // on bus, as WaitUntilOn. owner: the service's owner last seen, empty the
    // first time; set to the owner seen now, and to a new one.
    Replacement WaitUntilReplaced(DBusConnection* bus, std::string& owner);

    // From any thread, before or while WaitUntilOn runs: it returns false.
    // WaitUntilReplaced returns kStopped.
    void Stop();
    // From any thread: WaitUntilReplaced, running or next to run, returns
    // kNudged.
    void Nudge();

private:
    int stop_;
    int nudge_;
};

}  // namespace qtui::accessibility
