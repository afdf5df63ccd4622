/*
 * Has libdbus marshal a message and copies the bytes into a string.
 */
#include "tests/bus/messages.h"

namespace bustest {

std::string Marshal(DBusMessage* message, dbus_uint32_t serial)
{
    std::string out;
    // Callers pass new messages unchecked, so a failed allocation arrives here.
    if (message == nullptr) return out;
    dbus_message_set_serial(message, serial);
    char* bytes = nullptr;
    int length = 0;
    if (dbus_message_marshal(message, &bytes, &length)) {
        out.assign(bytes, static_cast<size_t>(length));
        dbus_free(bytes);
    }
    dbus_message_unref(message);
    return out;
}

}  // namespace bustest
