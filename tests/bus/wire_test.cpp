// What the bus relay reads of a D-Bus conversation: messages made by libdbus
// itself, fed in every kind of chunk.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/linux/bus/address.h"
#include "platform/linux/bus/wire.h"

namespace {

using qtui::Conversation;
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

std::string Call(dbus_uint32_t serial, bool wantsReply = true)
{
    DBusMessage* call = dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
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
    return Marshal(dbus_message_new_signal("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Event.Object",
                                           "ChildrenChanged"),
                   serial);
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

TEST(Conversation, GivenUpEveryCallFailsAtOnceAndNothingGoesToTheBus)
{
    Talk talk;
    talk.Client(Call(9), 4096);
    talk.toBus.clear();
    talk.conversation.GiveUp(talk.toClient);
    talk.Client(Call(10) + Signal(11) + Call(12, false), 4096);
    EXPECT_EQ(talk.toBus, "");
    EXPECT_FALSE(talk.conversation.OwedSince());
    // The client's own library reads two errors, for calls 9 and 10.
    std::string bytes = talk.toClient;
    std::vector<dbus_uint32_t> answered;
    while (!bytes.empty()) {
        int length = dbus_message_demarshal_bytes_needed(bytes.data(), static_cast<int>(bytes.size()));
        ASSERT_GT(length, 0);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* message = dbus_message_demarshal(bytes.data(), length, &error);
        ASSERT_NE(message, nullptr) << error.message;
        EXPECT_EQ(dbus_message_get_type(message), DBUS_MESSAGE_TYPE_ERROR);
        EXPECT_STREQ(dbus_message_get_error_name(message), DBUS_ERROR_NO_REPLY);
        answered.push_back(dbus_message_get_reply_serial(message));
        dbus_message_unref(message);
        bytes.erase(0, static_cast<size_t>(length));
    }
    EXPECT_EQ(answered, (std::vector<dbus_uint32_t>{9, 10}));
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
}

TEST(BusAddress, TheFirstLocalSocketWithItsEscapesUndone)
{
    using qtui::LocalSocket;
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
        EXPECT_EQ(qtui::LocalSocketOf(c.address), c.socket) << c.address;
}

}  // namespace
