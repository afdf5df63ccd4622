// What the bus relay reads of a D-Bus conversation: messages made by libdbus
// itself, fed in every kind of chunk.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/bus/address.h"
#include "platform/linux/bus/wire.h"

namespace {

using desktop_bus::Conversation;
using Clock = Conversation::Clock;

std::string Marshal(DBusMessage* message, dbus_uint32_t serial)
{
    dbus_message_set_serial(message, serial);
    char* bytes = nullptr;
    int length = 0;
    EXPECT_TRUE(dbus_message_marshal(message, &bytes, &length));
    std::string out(bytes, static_cast<size_t>(length));
    dbus_free(bytes);
    dbus_message_unref(message);
    return out;
}

std::string Call(dbus_uint32_t serial, bool wantsReply = true, const char* destination = "org.a11y.Bus")
{
    DBusMessage* call = dbus_message_new_method_call(destination, "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    dbus_message_set_no_reply(call, !wantsReply);
    return Marshal(call, serial);
}

std::string Reply(dbus_uint32_t serial, dbus_uint32_t replySerial)
{
    DBusMessage* reply = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    dbus_message_set_reply_serial(reply, replySerial);
    dbus_message_set_destination(reply, ":1.7");
    const char* address = "unix:path=/run/user/1000/at-spi/bus";
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    return Marshal(reply, serial);
}

std::string Signal(dbus_uint32_t serial)
{
    DBusMessage* signal =
        dbus_message_new_signal("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Event.Object", "ChildrenChanged");
    const char* detail = "add";
    dbus_message_append_args(signal, DBUS_TYPE_STRING, &detail, DBUS_TYPE_INVALID);
    return Marshal(signal, serial);
}

// A conversation past its handshake.
struct Talk {
    Conversation conversation;
    std::string toBus, toClient;
    Clock::time_point now = Clock::now();

    Talk()
    {
        EXPECT_TRUE(conversation.FromClient(std::string("\0AUTH EXTERNAL 30\r\n", 19), now, toBus, toClient));
        EXPECT_TRUE(conversation.FromBus("OK 0123456789abcdef0123456789abcdef\r\n", now, toClient));
        EXPECT_TRUE(conversation.FromClient("BEGIN\r\n", now, toBus, toClient));
        toBus.clear();
        toClient.clear();
    }

    void Client(const std::string& bytes, size_t chunk)
    {
        for (size_t at = 0; at < bytes.size(); at += chunk)
            ASSERT_TRUE(conversation.FromClient(std::string_view(bytes).substr(at, chunk), now, toBus, toClient));
    }

    void Bus(const std::string& bytes, size_t chunk)
    {
        for (size_t at = 0; at < bytes.size(); at += chunk)
            ASSERT_TRUE(conversation.FromBus(std::string_view(bytes).substr(at, chunk), now, toClient));
    }
};

class InChunks : public testing::TestWithParam<size_t> {};

TEST_P(InChunks, ACallIsOwedUntilItsReplyAndOnlyItsReply)
{
    Talk talk;
    talk.Client(Call(5) + Call(6, false) + Call(7), GetParam());
    EXPECT_EQ(talk.toBus, Call(5) + Call(6, false) + Call(7)) << "bytes pass unchanged";
    ASSERT_TRUE(talk.conversation.OwedSince());
    talk.Bus(Signal(40) + Reply(41, 5), GetParam());
    EXPECT_TRUE(talk.conversation.OwedSince()) << "call 7 is still owed";
    talk.Bus(Reply(42, 6) + Reply(43, 7), GetParam());
    EXPECT_FALSE(talk.conversation.OwedSince());
    EXPECT_EQ(talk.toClient, Signal(40) + Reply(41, 5) + Reply(42, 6) + Reply(43, 7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, InChunks, testing::Values(1, 3, 16, 17, 4096));

TEST(Conversation, SignalsAndCallsWithoutReplyOweNothing)
{
    Talk talk;
    talk.Client(Signal(3) + Call(4, false), 4096);
    EXPECT_FALSE(talk.conversation.OwedSince());
}

TEST(Conversation, TheHandshakeIsOwedLineByLineAndDescriptorPassingIsRefusedInTurn)
{
    Conversation conversation;
    std::string toBus, toClient;
    Clock::time_point now = Clock::now();
    // A client that does not wait for each answer.
    ASSERT_TRUE(conversation.FromClient(std::string("\0AUTH EXTERNAL 30\r\nNEGOTIATE_UNIX_FD\r\nBEGIN\r\n", 45), now,
                                        toBus, toClient));
    EXPECT_EQ(toBus, std::string("\0AUTH EXTERNAL 30\r\nBEGIN\r\n", 26));
    EXPECT_EQ(toClient, "") << "the refusal must not come before the bus's answer";
    EXPECT_TRUE(conversation.OwedSince());
    ASSERT_TRUE(conversation.FromBus("OK 0123\r\n", now, toClient));
    EXPECT_EQ(toClient, "OK 0123\r\nERROR\r\n");
    EXPECT_FALSE(conversation.OwedSince());
    EXPECT_FALSE(conversation.Established());
    ASSERT_TRUE(conversation.FromBus(Reply(1, 1), now, toClient));
    EXPECT_TRUE(conversation.Established());
}

// The messages in a stream as the client's own library reads them: each
// one's type and the serial it answers (0 for none).
std::vector<std::pair<int, dbus_uint32_t>> Read(std::string bytes)
{
    std::vector<std::pair<int, dbus_uint32_t>> messages;
    while (!bytes.empty()) {
        int length = dbus_message_demarshal_bytes_needed(bytes.data(), static_cast<int>(bytes.size()));
        if (length <= 0 || static_cast<size_t>(length) > bytes.size()) {
            ADD_FAILURE() << "a message cut short";
            break;
        }
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* message = dbus_message_demarshal(bytes.data(), length, &error);
        if (message == nullptr) {
            ADD_FAILURE() << error.message;
            dbus_error_free(&error);
            break;
        }
        if (dbus_message_get_type(message) == DBUS_MESSAGE_TYPE_ERROR) {
            EXPECT_STREQ(dbus_message_get_error_name(message), DBUS_ERROR_NO_REPLY);
        }
        messages.emplace_back(dbus_message_get_type(message), dbus_message_get_reply_serial(message));
        dbus_message_unref(message);
        bytes.erase(0, static_cast<size_t>(length));
    }
    return messages;
}

TEST_P(InChunks, ALateCallIsFailedAloneAndItsLateReplyDropped)
{
    constexpr int kError = DBUS_MESSAGE_TYPE_ERROR, kReturn = DBUS_MESSAGE_TYPE_METHOD_RETURN,
                  kSignal = DBUS_MESSAGE_TYPE_SIGNAL;
    Talk talk;
    Clock::time_point started = talk.now;
    talk.Client(Call(9) + Call(10), GetParam());
    talk.now += std::chrono::milliseconds(50);
    talk.Client(Call(11), GetParam());
    // A signal is through but for the end of its body when calls 9 and 10
    // run out of time: their errors wait for its end.
    std::string signal = Signal(40);
    size_t through = signal.size() - 3;
    talk.Bus(signal.substr(0, through), GetParam());
    talk.conversation.FailCallsOwedSince(started, talk.now, talk.toClient);
    ASSERT_EQ(talk.toClient, signal.substr(0, through)) << "nothing may go between a message's bytes";
    ASSERT_TRUE(talk.conversation.OwedSince());
    EXPECT_EQ(*talk.conversation.OwedSince(), started + std::chrono::milliseconds(50)) << "only call 11 is owed";
    talk.Bus(signal.substr(through) + Reply(41, 9) + Reply(42, 11) + Reply(43, 10) + Signal(44), GetParam());
    EXPECT_EQ(Read(talk.toClient), (std::vector<std::pair<int, dbus_uint32_t>>{
                                       {kSignal, 0}, {kError, 9}, {kError, 10}, {kReturn, 11}, {kSignal, 0}}))
        << "the bus's own replies to 9 and 10 come too late and are dropped";
    EXPECT_FALSE(talk.conversation.OwedSince());
    // The connection goes on: a new call is owed and answered as any.
    talk.toClient.clear();
    talk.Client(Call(12), GetParam());
    talk.conversation.FailCallsOwedSince(started, talk.now, talk.toClient);
    talk.Bus(Reply(45, 12), GetParam());
    EXPECT_EQ(talk.toClient, Reply(45, 12));
}

TEST(Conversation, ADestinationStillOwingALateAnswerIsNotWaitedForAgain)
{
    Talk talk;
    Clock::time_point started = talk.now;
    talk.Client(Call(9), 4096);
    talk.conversation.FailCallsOwedSince(started, talk.now, talk.toClient);
    talk.toBus.clear();
    talk.toClient.clear();
    talk.now += std::chrono::milliseconds(150);
    talk.Client(Call(10) + Call(11, true, "org.a11y.atspi.Registry"), 4096);
    EXPECT_EQ(talk.toBus, Call(10) + Call(11, true, "org.a11y.atspi.Registry")) << "the bus still gets both";
    EXPECT_EQ(Read(talk.toClient), (std::vector<std::pair<int, dbus_uint32_t>>{{DBUS_MESSAGE_TYPE_ERROR, 10}}))
        << "call 10 fails at once";
    ASSERT_TRUE(talk.conversation.OwedSince());
    EXPECT_EQ(*talk.conversation.OwedSince(), talk.now) << "another destination is waited for as ever";
    // The late answer to call 9: the destination answers again.
    talk.toClient.clear();
    talk.Bus(Reply(40, 9) + Reply(41, 10) + Reply(42, 11), 4096);
    EXPECT_EQ(talk.toClient, Reply(42, 11));
    talk.Client(Call(12), 4096);
    EXPECT_EQ(talk.toClient, Reply(42, 11)) << "call 12 is left to the bus";
    EXPECT_TRUE(talk.conversation.OwedSince());
    // A destination that never answers its late call is waited for again
    // once the stall is old.
    talk.conversation.FailCallsOwedSince(talk.now, talk.now, talk.toClient);
    talk.toClient.clear();
    talk.now += desktop_bus::kStallRemembered;
    talk.Client(Call(13), 4096);
    EXPECT_EQ(talk.toClient, "");
    EXPECT_EQ(talk.conversation.OwedSince(), talk.now);
}

TEST(Conversation, WhatIsNotDBusIsRefused)
{
    std::string toBus, toClient;
    Clock::time_point now = Clock::now();
    EXPECT_FALSE(Conversation().FromClient("AUTH EXTERNAL 30\r\n", now, toBus, toClient)) << "no credentials byte";
    EXPECT_FALSE(Conversation().FromBus("OK 0123\r\n", now, toClient)) << "an answer nobody asked for";
    Talk talk;
    std::string bad = Call(3);
    bad[0] = 'x';
    EXPECT_FALSE(talk.conversation.FromClient(bad, now, toBus, toClient)) << "no byte order";
    std::string huge = Call(4);
    huge[7] = '\x7f';  // a body far past the protocol's limit
    EXPECT_FALSE(Talk().conversation.FromClient(huge, now, toBus, toClient));
    // No message has serial 0, and no error reply could answer one.
    std::string zero = Call(1);
    zero.replace(8, 4, 4, '\0');
    EXPECT_FALSE(Talk().conversation.FromClient(zero, now, toBus, toClient)) << "serial 0";
}

TEST(BusAddress, TheFirstLocalSocketWithItsEscapesUndone)
{
    using desktop_bus::LocalSocket;
    struct Case {
        std::string address;
        std::optional<LocalSocket> socket;
    };
    for (const Case& c : {
             Case{"unix:path=/run/user/1000/bus", LocalSocket{"/run/user/1000/bus", false}},
             Case{"unix:abstract=/tmp/dbus-Ab12,guid=0123", LocalSocket{"/tmp/dbus-Ab12", true}},
             Case{"tcp:host=localhost,port=4000;unix:guid=1,path=/tmp/a%20b%2c", LocalSocket{"/tmp/a b,", false}},
             Case{"unix:path=/tmp/100%", LocalSocket{"/tmp/100%", false}},
             Case{"unix:tmpdir=/tmp", std::nullopt},
             Case{"unix:path=", std::nullopt},
             Case{"autolaunch:", std::nullopt},
             Case{"", std::nullopt},
         })
        EXPECT_EQ(desktop_bus::LocalSocketOf(c.address), c.socket) << c.address;
}

}  // namespace
