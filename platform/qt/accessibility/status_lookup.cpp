#include "status_lookup.h"

#include <dbus/dbus.h>

#include <cstring>

namespace qtui::accessibility {

namespace {

// A backstop only: the relay answers every call it carries by its deadline,
// with the bus's reply, an error of its own, or the connection cut.
constexpr int kCallTimeoutMs = 2000;

// One call to the accessibility service; never starts the service. late is
// set when the call went unanswered in time, as against refused: a service
// that is not there says so at once. refused, where given, is set when the
// service itself answered with an error: it does not know the question.
DBusMessage* Ask(DBusConnection* bus, DBusMessage* call, bool& late, bool* refused = nullptr)
{
    if (call == nullptr) return nullptr;
    dbus_message_set_auto_start(call, FALSE);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &error);
    if (reply == nullptr && (dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) ||
                             dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT) ||
                             dbus_error_has_name(&error, DBUS_ERROR_TIMED_OUT)))
        late = true;
    else if (reply == nullptr && refused != nullptr)
        *refused = dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_INTERFACE) ||
                   dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_METHOD) ||
                   dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_PROPERTY) ||
                   dbus_error_has_name(&error, DBUS_ERROR_INVALID_ARGS);
    dbus_error_free(&error);
    dbus_message_unref(call);
    return reply;
}

// The accessibility service's status flags that say accessibility is on: a
// screen reader runs, or something else asked for it. Releases differ in
// which they have (at-spi 2.62 keeps IsEnabled alone), so all of the status
// is asked for at once and whichever of them is there is read. A service
// that refuses the question has answered: it has no such status, which is
// off; only a call that went unanswered leaves the status unknown.
constexpr const char* kOnFlags[] = {"IsEnabled", "ScreenReaderEnabled"};

bool IsOnFlag(const char* name)
{
    for (const char* flag : kOnFlags)
        if (std::strcmp(name, flag) == 0) return true;
    return false;
}

}  // namespace

bool AnyOnFlagSet(DBusMessageIter* properties)
{
    if (dbus_message_iter_get_arg_type(properties) != DBUS_TYPE_ARRAY) return false;
    DBusMessageIter entries;
    dbus_message_iter_recurse(properties, &entries);
    for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
        DBusMessageIter entry, value;
        const char* name = nullptr;
        dbus_message_iter_recurse(&entries, &entry);
        if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
        dbus_message_iter_get_basic(&entry, &name);
        if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT) continue;
        dbus_message_iter_recurse(&entry, &value);
        if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN || !IsOnFlag(name)) continue;
        dbus_bool_t flag = FALSE;
        dbus_message_iter_get_basic(&value, &flag);
        if (flag != FALSE) return true;
    }
    return false;
}

Status ReadStatus(DBusConnection* bus, bool& late)
{
    DBusMessage* call =
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll");
    const char* status = "org.a11y.Status";
    if (call != nullptr && !dbus_message_append_args(call, DBUS_TYPE_STRING, &status, DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        return Status::kUnanswered;
    }
    bool refused = false;
    DBusMessage* reply = Ask(bus, call, late, &refused);
    if (reply == nullptr) return refused ? Status::kOff : Status::kUnanswered;
    DBusMessageIter args;
    bool on = dbus_message_iter_init(reply, &args) && AnyOnFlagSet(&args);
    dbus_message_unref(reply);
    return on ? Status::kOn : Status::kOff;
}

namespace {

std::string AddressFromService(DBusConnection* bus, bool& late)
{
    DBusMessage* reply =
        Ask(bus, dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), late);
    if (reply == nullptr) return {};
    const char* address = nullptr;
    std::string found;
    DBusError error;
    dbus_error_init(&error);
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && address != nullptr)
        found = address;
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return found;
}

// Says Hello, which a bus wants first, by hand: libdbus's own registration
// holds a lock of libdbus's, one the toolkit's D-Bus thread takes too, for
// the whole call, and a greeting the relay cuts off then waits for another
// lock that thread holds. Nothing here holds a lock of libdbus's beyond this
// connection's own. A greeting that fails is no late answer: a session bus
// that cannot be reached is not asked again.
bool Greet(DBusConnection* bus)
{
    bool late = false;
    DBusMessage* reply =
        Ask(bus, dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"), late);
    if (reply == nullptr) return false;
    dbus_message_unref(reply);
    return true;
}


}  // namespace

bool OnSessionBus(const std::string& sessionAddress, const std::function<void(DBusConnection*)>& use)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(sessionAddress.c_str(), &error);
    dbus_error_free(&error);
    if (bus == nullptr) return false;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool greeted = Greet(bus);
    if (greeted) use(bus);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return greeted;
}

ServiceAnswer AskService(const std::string& sessionAddress, bool askStatus, bool askAddress)
{
    ServiceAnswer answer;
    OnSessionBus(sessionAddress, [&](DBusConnection* bus) {
        answer.status = askStatus ? ReadStatus(bus, answer.late) : Status::kOn;
        if (askAddress && answer.status == Status::kOn) answer.address = AddressFromService(bus, answer.late);
    });
    return answer;
}

}  // namespace qtui::accessibility
