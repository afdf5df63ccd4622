#include "status_watch.h"

#include "status_lookup.h"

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
    DBusMessageIter args;
    const char* interface = nullptr;
    if (!dbus_message_iter_init(message, &args) || dbus_message_iter_get_arg_type(&args) != DBUS_TYPE_STRING)
        return false;
    dbus_message_iter_get_basic(&args, &interface);
    if (std::strcmp(interface, kStatusInterface) != 0 || !dbus_message_iter_next(&args)) return false;
    return AnyOnFlagSet(&args);
}

constexpr const char* kServiceName = "org.a11y.Bus";
constexpr const char* kOwnerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.a11y.Bus'";

// Waits for the connection's bytes, the stop or the nudge; false on the stop
// or the nudge, or when waiting itself fails. nudged is set on the nudge,
// which is taken.
bool Await(DBusConnection* bus, int stop, int nudge = -1, bool* nudged = nullptr)
{
    int fd = -1;
    if (!dbus_connection_get_unix_fd(bus, &fd)) return false;
    auto events = static_cast<short>(POLLIN | (dbus_connection_has_messages_to_send(bus) ? POLLOUT : 0));
    pollfd fds[3] = {{fd, events, 0}, {stop, POLLIN, 0}, {nudge, POLLIN, 0}};
    int ready;
    do ready = ::poll(fds, nudge >= 0 ? 3 : 2, -1);
    while (ready < 0 && errno == EINTR);
    if (ready > 0 && fds[1].revents == 0 && nudge >= 0 && fds[2].revents != 0) {
        std::uint64_t count;
        ssize_t got = ::read(nudge, &count, sizeof count);
        (void)got;
        if (nudged != nullptr) *nudged = true;
        return false;
    }
    return ready > 0 && fds[1].revents == 0;
}

// The service's owner now, empty when nobody owns it or the bus did not say.
std::string OwnerOf(DBusConnection* bus)
{
    DBusMessage* call =
        dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "GetNameOwner");
    const char* name = kServiceName;
    if (call == nullptr) return {};
    std::string owner;
    if (dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID)) {
        DBusError error;
        dbus_error_init(&error);
        // The relay answers by its deadline; this is a backstop.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 2000, &error);
        const char* found = nullptr;
        if (reply != nullptr && dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &found, DBUS_TYPE_INVALID) &&
            found != nullptr)
            owner = found;
        if (reply != nullptr) dbus_message_unref(reply);
        dbus_error_free(&error);
    }
    dbus_message_unref(call);
    return owner;
}

// The new owner a NameOwnerChanged of the service gives, if it is one.
bool NewOwner(DBusMessage* message, std::string& owner)
{
    if (!dbus_message_is_signal(message, DBUS_INTERFACE_DBUS, "NameOwnerChanged")) return false;
    const char *name = nullptr, *before = nullptr, *after = nullptr;
    DBusError error;
    dbus_error_init(&error);
    bool read = dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &before,
                                      DBUS_TYPE_STRING, &after, DBUS_TYPE_INVALID);
    dbus_error_free(&error);
    if (!read || std::strcmp(name, kServiceName) != 0 || after[0] == '\0') return false;
    owner = after;
    return true;
}

}  // namespace

StatusWatch::StatusWatch()
    : stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), nudge_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK))
{
}

StatusWatch::~StatusWatch()
{
    if (stop_ >= 0) ::close(stop_);
    if (nudge_ >= 0) ::close(nudge_);
}

void StatusWatch::Nudge()
{
    std::uint64_t one = 1;
    if (nudge_ >= 0) {
        ssize_t written = ::write(nudge_, &one, sizeof one);
        (void)written;
    }
}

StatusWatch::Replacement StatusWatch::WaitUntilReplaced(DBusConnection* bus, std::string& owner)
{
    if (stop_ < 0 || nudge_ < 0) return Replacement::kGone;
    dbus_bus_add_match(bus, kOwnerMatch, nullptr);
    // Asked once the watch listens, so that no change is missed.
    std::string now = OwnerOf(bus);
    if (!now.empty() && !owner.empty() && now != owner) {
        owner = now;
        return Replacement::kReplaced;
    }
    if (!now.empty()) owner = now;
    while (dbus_connection_get_is_connected(bus)) {
        bool replaced = false;
        while (DBusMessage* message = dbus_connection_pop_message(bus)) {
            std::string next;
            if (NewOwner(message, next) && next != owner) {
                owner = next;
                replaced = true;
            }
            dbus_message_unref(message);
        }
        if (replaced) return Replacement::kReplaced;
        bool nudged = false;
        if (!Await(bus, stop_, nudge_, &nudged)) return nudged ? Replacement::kNudged : Replacement::kStopped;
        dbus_connection_read_write(bus, 0);
    }
    return Replacement::kGone;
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
