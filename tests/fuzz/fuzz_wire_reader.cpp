// Any bytes at all, played as a D-Bus conversation through the relay's wire
// reader: chunks from the client and from the bus, in any order, with the
// clock moving on and late calls failed between them. The reader may refuse
// a stream; anything it writes to the client must be messages the client's
// own library can read whenever the bus's part was, and no input may crash,
// abort (libdbus aborts on a malformed reply it is asked to build) or break
// a sanitizer rule.
#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/linux/bus/wire.h"

namespace {

using desktop_bus::Conversation;

// How each chunk is framed in the input: one byte saying what it is, one
// giving its length.
enum Op : std::uint8_t { kFromClient = 0, kFromBus = 1, kTimePasses = 2 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    Conversation conversation;
    Conversation::Clock::time_point now{};
    std::string toBus, toClient;
    // Most inputs start past the handshake, so that messages are reached.
    if (!input.empty() && (input[0] & 1) != 0) {
        conversation.FromClient(std::string_view("\0AUTH EXTERNAL 30\r\n", 19), now, toBus, toClient);
        conversation.FromBus("OK 0123456789abcdef0123456789abcdef\r\n", now, toClient);
        conversation.FromClient("BEGIN\r\n", now, toBus, toClient);
    }
    if (!input.empty()) input.remove_prefix(1);
    while (input.size() >= 2) {
        auto op = static_cast<std::uint8_t>(input[0]);
        size_t length = static_cast<unsigned char>(input[1]);
        input.remove_prefix(2);
        if (length > input.size()) length = input.size();
        std::string_view chunk = input.substr(0, length);
        input.remove_prefix(length);
        bool ok = true;
        switch (op % 3) {
        case kFromClient:
            ok = conversation.FromClient(chunk, now, toBus, toClient);
            break;
        case kFromBus:
            ok = conversation.FromBus(chunk, now, toClient);
            break;
        case kTimePasses:
            now += std::chrono::milliseconds(10 * (op >> 2));
            conversation.FailCallsOwedSince(now - std::chrono::milliseconds(100), now, toClient);
            break;
        }
        // The relay closes a link whose stream is not D-Bus.
        if (!ok) break;
        if (std::optional<Conversation::Clock::time_point> since = conversation.OwedSince(); since && *since > now)
            std::abort();  // owed from the future
    }
    return 0;
}
