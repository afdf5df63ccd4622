// What the session bus's accessibility service says: whether accessibility
// is on, and where the accessibility bus is. Every call goes out on a
// private connection of its own, greeted by hand, and none starts the
// service.
#pragma once

#include <functional>
#include <string>

struct DBusConnection;
struct DBusMessageIter;

namespace qtui::accessibility {

enum class Status { kOff, kOn, kUnanswered };

// Whether properties (an iterator at the status's a{sv}, as a reply to
// GetAll or a PropertiesChanged signal carries them) set either flag that
// switches accessibility on; flags the service does not have count as off.
bool AnyOnFlagSet(DBusMessageIter* properties);

// Qt's rule for switching accessibility on, read on bus: a screen reader
// runs, or something else asked for it. late is set when the service did not
// answer in time.
Status ReadStatus(DBusConnection* bus, bool& late);

// What the service says: its status (unless it need not be asked), and,
// when that is on and an address is asked for, its bus; late when the
// session bus was reached but the service missed a deadline, so that asking
// again may get the answer.
struct ServiceAnswer {
    Status status = Status::kUnanswered;
    std::string address;
    bool late = false;
};
ServiceAnswer AskService(const std::string& sessionAddress, bool askStatus, bool askAddress);

// Runs use on a private connection to the session bus, greeted by hand,
// and closes it; false when the bus could not be reached or greeted.
bool OnSessionBus(const std::string& sessionAddress, const std::function<void(DBusConnection*)>& use);

}  // namespace qtui::accessibility
