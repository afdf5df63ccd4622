#include "status_watch.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace qtui::accessibility {

namespace {

constexpr const char* kStatusInterface = "org.a11y.Status";
constexpr const char* kChangesMatch =
    "type='signal',sender='org.a11y.Bus',path='/org/a11y/bus',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',arg0='org.a11y.Status'";

// Whether the message is the service saying that a screen reader runs or
// that accessibility was asked for: a change of the status with either flag
// now true.
bool SaysOn(DBusMessage* message)
{
    if (!dbus_message_is_signal(message, "org.freedesktop.DBus.Properties", "PropertiesChanged")) return false;
    DBusMessageIter args, changes;
    const char* interface = nullptr;
    if (!dbus_message_iter_init(message, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
        return false;
    dbus_message_iter_get_basic(&args, &interface);
    if (std::strcmp(interface, kStatusInterface) != 0 || !dbus_message_iter_next(&args) ||
        dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_ARRAY)
        return false;
    dbus_message_iter_recurse(&args, &changes);
    for (; dbus_message_iter_get_arg_type(&changes) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&changes)) {
        DBusMessageIter entry, value;
        const char* name = nullptr;
        dbus_message_iter_recurse(&changes, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        dbus_message_iter_get_basic(&entry, &name);
        if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        dbus_message_iter_recurse(&entry, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN) continue;
        dbus_bool_t on = FALSE;
        dbus_message_iter_get_basic(&value, &on);
        if (on && (std::strcmp(name, "IsEnabled") == 0 || std::strcmp(name, "ScreenReaderEnabled") == 0)) return true;
    }
    return false;
}

// Waits for the connection's bytes or the stop; false on the stop, or when
// waiting itself fails.
bool Await(DBusConnection* bus, int stop)
{
    int fd = -1;
    if (!dbus_connection_get_unix_fd(bus, &fd)) return false;
    auto events = static_cast<short>(POLLIN | (dbus_connection_has_messages_to_send(bus) ? POLLOUT : 0));
    pollfd fds[2] = {{fd, events, 0}, {stop, POLLIN, 0}};
    int ready;
    do ready = ::poll(fds, 2, -1);
    while (ready < 0 && errno == EINTR);
    return ready > 0 && fds[1].revents == 0;
}

}  // namespace

StatusWatch::StatusWatch() : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

StatusWatch::~StatusWatch()
{
    if (stop_ >= 0) ::close(stop_);
}

void StatusWatch::Stop()
{
    std::uint64_t one = 1;
    if (stop_ >= 0) {
        ssize_t written = ::write(stop_, &one, sizeof one);
        (void)written;
    }
}

bool StatusWatch::WaitUntilOn(DBusConnection* bus, const std::function<bool(DBusConnection*)>& isOn)
{
    if (stop_ < 0) return false;
    // Sent without waiting: the bus takes it before anything asked after it.
    dbus_bus_add_match(bus, kChangesMatch, nullptr);
    bool on = isOn(bus);
    while (!on && dbus_connection_get_is_connected(bus)) {
        // Whatever came meanwhile, the answers' neighbours included.
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            on = on || SaysOn(message);
            dbus_message_unref(message);
        }
        if (on || !Await(bus, stop_)) break;
        dbus_connection_read_write(bus, 0);
    }
    return on;
}

}  // namespace qtui::accessibility
