// D-Bus messages as bytes on the wire, made by libdbus itself, for the bus
// tests and the fake bus.
#pragma once

#include <dbus/dbus.h>

#include <string>

namespace bustest {

// The message with that serial, marshalled; the message is released. Empty
// when libdbus cannot marshal it.
std::string Marshal(DBusMessage* message, dbus_uint32_t serial);

}  // namespace bustest
