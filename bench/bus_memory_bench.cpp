// What the bus relay's wire reader keeps for a destination that never
// answers: calls to it, after one was failed late, fail at once and are
// remembered so that their late replies can be dropped. Plays that many
// calls through one conversation and prints the heap in use before and
// after, at each size; a figure that stops growing with the calls is a
// bounded cost. Prints figures; asserts nothing.
#include <dbus/dbus.h>
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "platform/linux/bus/relay.h"
#include "platform/linux/bus/wire.h"

namespace {

using desktop_bus::Conversation;

std::string Marshal(DBusMessage* message, dbus_uint32_t serial)
{
    dbus_message_set_serial(message, serial);
    char* bytes = nullptr;
    int length = 0;
    std::string out;
    if (dbus_message_marshal(message, &bytes, &length)) {
        out.assign(bytes, static_cast<size_t>(length));
        dbus_free(bytes);
    }
    dbus_message_unref(message);
    return out;
}

std::string Call(dbus_uint32_t serial)
{
    return Marshal(dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                "org.a11y.atspi.Registry", "GetRegisteredEvents"),
                   serial);
}

std::string Reply(dbus_uint32_t replySerial)
{
    DBusMessage* reply = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    dbus_message_set_reply_serial(reply, replySerial);
    return Marshal(reply, 1);
}

size_t HeapInUse() { return mallinfo2().uordblks; }

}  // namespace

int main()
{
    std::printf("| calls to a destination that never answers | heap in use after | growth |\n|---|---|---|\n");
    for (unsigned calls : {1000u, 10000u, 100000u, 1000000u}) {
        size_t before = HeapInUse();
        {
            Conversation conversation(desktop_bus::kBusAnswerTime);
            Conversation::Clock::time_point now{};
            std::string toBus, toClient;
            conversation.FromClient(std::string_view("\0AUTH EXTERNAL 30\r\n", 19), now, toBus, toClient);
            conversation.FromBus("OK 0123456789abcdef0123456789abcdef\r\n", now, toClient);
            conversation.FromClient("BEGIN\r\n", now, toBus, toClient);
            // The greeting is answered; the next call is failed late, and
            // the rest, in the same second, at once. What goes either way is
            // dropped as if sent.
            conversation.FromClient(Call(1), now, toBus, toClient);
            conversation.FromBus(Reply(1), now, toClient);
            for (dbus_uint32_t serial = 2; serial <= calls + 1; ++serial) {
                conversation.FromClient(Call(serial), now, toBus, toClient);
                if (serial == 2) {
                    now += desktop_bus::kBusAnswerTime;
                    conversation.Expire(now, toClient);
                }
                toBus.clear();
                toClient.clear();
            }
            size_t after = HeapInUse();
            std::printf("| %u | %.2f MiB | %+.2f MiB |\n", calls, after / 1048576.0,
                        (static_cast<double>(after) - static_cast<double>(before)) / 1048576.0);
        }
    }
    return 0;
}
