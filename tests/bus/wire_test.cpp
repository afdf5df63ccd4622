// What the bus relay reads of a D-Bus conversation: messages made by libdbus
// itself, fed in every kind of chunk.
#include <dbus/dbus.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/bus/address.h"
#include "platform/linux/bus/wire.h"
#include "tests/bus/messages.h"

namespace {

using bustest::Marshal;
using desktop_bus::Conversation;
using Clock = Conversation::Clock;
using std::chrono::milliseconds;

constexpr milliseconds kAnswerTime{100};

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

// A conversation past its handshake, the bus's greeting answered.
struct Talk {
    Conversation conversation{kAnswerTime};
    std::string toBus, toClient;
    Clock::time_point now = Clock::now();

    Talk()
    {
        EXPECT_TRUE(conversation.FromClient(std::string("\0AUTH EXTERNAL 30\r\n", 19), now, toBus, toClient));
        EXPECT_TRUE(conversation.FromBus("OK 0123456789abcdef0123456789abcdef\r\n", now, toClient));
        EXPECT_TRUE(conversation.FromClient("BEGIN\r\n", now, toBus, toClient));
        EXPECT_TRUE(conversation.FromBus(Reply(1, 1), now, toClient));
        toBus.clear();
        toClient.clear();
    }

    // The time moves on, and the deadlines passed are kept; whether the
    // connection stays.
    bool Wait(milliseconds time)
    {
        now += time;
        return conversation.Expire(now, toClient);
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
    EXPECT_EQ(talk.conversation.Due(), talk.now + kAnswerTime);
    talk.Bus(Signal(40) + Reply(41, 5), GetParam());
    EXPECT_EQ(talk.conversation.Due(), talk.now + kAnswerTime) << "call 7 is still owed";
    talk.Bus(Reply(42, 6) + Reply(43, 7), GetParam());
    EXPECT_FALSE(talk.conversation.Due());
    EXPECT_EQ(talk.toClient, Signal(40) + Reply(41, 5) + Reply(42, 6) + Reply(43, 7));
}

INSTANTIATE_TEST_SUITE_P(Sizes, InChunks, testing::Values(1, 3, 16, 17, 4096));

TEST(Conversation, SignalsAndCallsWithoutReplyOweNothing)
{
    Talk talk;
    talk.Client(Signal(3) + Call(4, false), 4096);
    EXPECT_FALSE(talk.conversation.Due());
}

TEST(Conversation, TheHandshakeIsOwedLineByLineAndDescriptorPassingIsRefusedInTurn)
{
    Conversation conversation(kAnswerTime);
    std::string toBus, toClient;
    Clock::time_point now = Clock::now();
    // A client that does not wait for each answer.
    ASSERT_TRUE(conversation.FromClient(std::string("\0AUTH EXTERNAL 30\r\nNEGOTIATE_UNIX_FD\r\nBEGIN\r\n", 45), now,
                                        toBus, toClient));
    EXPECT_EQ(toBus, std::string("\0AUTH EXTERNAL 30\r\nBEGIN\r\n", 26));
    EXPECT_EQ(toClient, "") << "the refusal must not come before the bus's answer";
    EXPECT_EQ(conversation.Due(), now + kAnswerTime);
    ASSERT_TRUE(conversation.FromBus("OK 0123\r\n", now, toClient));
    EXPECT_EQ(toClient, "OK 0123\r\nERROR\r\n");
    EXPECT_FALSE(conversation.Due());
}

// Until the bus has answered its greeting the client has no connection to
// keep: a deadline missed there cuts it, where later it fails the call.
TEST(Conversation, ADeadlineMissedInTheHandshakeCutsAndOneMissedLaterFailsTheCall)
{
    struct Case {
        const char* what;
        std::string fromClient, fromBus;
        bool kept;
    };
    std::string auth("\0AUTH EXTERNAL 30\r\n", 19), ok = "OK 0123\r\n", hello = Call(1);
    for (const Case& c : {
             Case{"an authentication line unanswered", auth, "", false},
             Case{"a line half answered", auth, "OK 01", false},
             Case{"the greeting unanswered", auth + "BEGIN\r\n" + hello, ok, false},
             Case{"a call after the greeting", auth + "BEGIN\r\n" + hello + Call(2), ok + Reply(7, 1), true},
         }) {
        Conversation conversation(kAnswerTime);
        std::string toBus, toClient;
        Clock::time_point now = Clock::now();
        ASSERT_TRUE(conversation.FromClient(c.fromClient, now, toBus, toClient)) << c.what;
        ASSERT_TRUE(conversation.FromBus(c.fromBus, now, toClient)) << c.what;
        ASSERT_EQ(conversation.Due(), now + kAnswerTime) << c.what;
        EXPECT_TRUE(conversation.Expire(now + kAnswerTime - milliseconds(1), toClient)) << c.what << ": too early";
        toClient.clear();
        EXPECT_EQ(conversation.Expire(now + kAnswerTime, toClient), c.kept) << c.what;
        if (c.kept) {
            EXPECT_FALSE(conversation.Due()) << c.what;
            EXPECT_EQ(toClient.size() > 0, true) << c.what << ": no error reply";
        }
    }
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
    talk.Client(Call(9) + Call(10), GetParam());
    talk.now += milliseconds(50);
    talk.Client(Call(11), GetParam());
    // A signal is through but for the end of its body when calls 9 and 10
    // run out of time: it waits for its end, their errors do not.
    std::string signal = Signal(40);
    size_t through = signal.size() - 3;
    talk.Bus(signal.substr(0, through), GetParam());
    ASSERT_TRUE(talk.Wait(milliseconds(50)));
    EXPECT_EQ(talk.conversation.Due(), talk.now + milliseconds(50)) << "only call 11 is owed";
    talk.Bus(signal.substr(through) + Reply(41, 9) + Reply(42, 11) + Reply(43, 10) + Signal(44), GetParam());
    EXPECT_EQ(Read(talk.toClient), (std::vector<std::pair<int, dbus_uint32_t>>{
                                       {kError, 9}, {kError, 10}, {kSignal, 0}, {kReturn, 11}, {kSignal, 0}}))
        << "the bus's own replies to 9 and 10 come too late and are dropped";
    EXPECT_FALSE(talk.conversation.Due());
    // The connection goes on: a new call is owed and answered as any.
    talk.toClient.clear();
    talk.Client(Call(12), GetParam());
    EXPECT_TRUE(talk.Wait(kAnswerTime - milliseconds(1)));
    talk.Bus(Reply(45, 12), GetParam());
    EXPECT_EQ(talk.toClient, Reply(45, 12));
    EXPECT_FALSE(talk.conversation.Due());
}

TEST(Conversation, ADestinationStillOwingALateAnswerIsNotWaitedForAgain)
{
    Talk talk;
    talk.Client(Call(9), 4096);
    ASSERT_TRUE(talk.Wait(kAnswerTime));
    talk.toBus.clear();
    talk.toClient.clear();
    talk.now += milliseconds(150);
    talk.Client(Call(10) + Call(11, true, "org.a11y.atspi.Registry"), 4096);
    EXPECT_EQ(talk.toBus, Call(10) + Call(11, true, "org.a11y.atspi.Registry")) << "the bus still gets both";
    EXPECT_EQ(Read(talk.toClient), (std::vector<std::pair<int, dbus_uint32_t>>{{DBUS_MESSAGE_TYPE_ERROR, 10}}))
        << "call 10 fails at once";
    EXPECT_EQ(talk.conversation.Due(), talk.now + kAnswerTime) << "another destination is waited for as ever";
    // The late answer to call 9: the destination answers again.
    talk.toClient.clear();
    talk.Bus(Reply(40, 9) + Reply(41, 10) + Reply(42, 11), 4096);
    EXPECT_EQ(talk.toClient, Reply(42, 11));
    talk.Client(Call(12), 4096);
    EXPECT_EQ(talk.toClient, Reply(42, 11)) << "call 12 is left to the bus";
    EXPECT_TRUE(talk.conversation.Due());
    // A destination that never answers its late call is waited for again
    // once the stall is old.
    ASSERT_TRUE(talk.Wait(kAnswerTime));
    talk.toClient.clear();
    talk.now += desktop_bus::kStallRemembered;
    talk.Client(Call(13), 4096);
    EXPECT_EQ(talk.toClient, "");
    EXPECT_EQ(talk.conversation.Due(), talk.now + kAnswerTime);
}

std::string BigSignal(dbus_uint32_t serial)
{
    DBusMessage* signal = dbus_message_new_signal("/org/a11y/atspi/accessible/root", "org.a11y.atspi.Event.Object",
                                                  "PropertyChange");
    std::string text(4096, 'x');
    const char* detail = text.c_str();
    dbus_message_append_args(signal, DBUS_TYPE_STRING, &detail, DBUS_TYPE_INVALID);
    return Marshal(signal, serial);
}

std::string BigReply(dbus_uint32_t serial, dbus_uint32_t replySerial)
{
    DBusMessage* reply = dbus_message_new(DBUS_MESSAGE_TYPE_METHOD_RETURN);
    dbus_message_set_reply_serial(reply, replySerial);
    std::string text(4096, 'y');
    const char* value = text.c_str();
    dbus_message_append_args(reply, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
    return Marshal(reply, serial);
}

// A bus that stops partway through a message while a call is owed: the
// message is held back until it is whole, so the error goes at the deadline
// in any case, and the connection stays; the rest, should it come, goes on
// whole, unless it is the late reply itself, which is dropped.
TEST(Conversation, ABusStoppedInTheMiddleOfAMessageDelaysNoError)
{
    struct Case {
        const char* what;
        std::string message;
        size_t sent;
    };
    std::string signal = BigSignal(40), reply = BigReply(41, 9);
    for (const Case& c : {
             Case{"a signal, the fixed part of its header sent", signal, 12},
             Case{"a signal, its header not whole", signal, 40},
             Case{"a signal, its header whole", signal, 200},
             Case{"a signal, all but its last byte", signal, signal.size() - 1},
             Case{"the reply owed, its header whole", reply, 100},
             Case{"the reply owed, all but its last byte", reply, reply.size() - 1},
         }) {
        SCOPED_TRACE(c.what);
        Talk talk;
        talk.Client(Call(9), 4096);
        talk.Bus(c.message.substr(0, c.sent), 4096);
        EXPECT_EQ(talk.toClient, "") << "a message went on before it was whole";
        EXPECT_EQ(talk.conversation.Due(), talk.now + kAnswerTime) << "the call is owed";
        ASSERT_TRUE(talk.Wait(kAnswerTime - milliseconds(1)));
        EXPECT_EQ(talk.toClient, "") << "failed too early";
        ASSERT_TRUE(talk.Wait(milliseconds(1))) << "the connection was cut";
        EXPECT_EQ(Read(talk.toClient), (std::vector<std::pair<int, dbus_uint32_t>>{{DBUS_MESSAGE_TYPE_ERROR, 9}}));
        EXPECT_FALSE(talk.conversation.Due());
        // The bus goes on later: its message comes whole, or not at all.
        talk.toClient.clear();
        talk.Bus(c.message.substr(c.sent) + Signal(42), 4096);
        std::vector<std::pair<int, dbus_uint32_t>> heard = Read(talk.toClient);
        if (c.message == reply)
            EXPECT_EQ(heard, (std::vector<std::pair<int, dbus_uint32_t>>{{DBUS_MESSAGE_TYPE_SIGNAL, 0}}));
        else
            EXPECT_EQ(heard, (std::vector<std::pair<int, dbus_uint32_t>>{{DBUS_MESSAGE_TYPE_SIGNAL, 0},
                                                                        {DBUS_MESSAGE_TYPE_SIGNAL, 0}}));
    }
}

// A destination that never answers costs at most so many remembered calls:
// past them, the oldest are forgotten and their late replies let through,
// which the client drops itself, while the newest are still dropped here.
TEST(Conversation, WhatANeverAnsweringDestinationCostsIsBounded)
{
    Talk talk;
    talk.Client(Call(2), 4096);
    ASSERT_TRUE(talk.Wait(kAnswerTime));
    // Stalled now: every further call fails at once, and is remembered.
    constexpr dbus_uint32_t kMore = desktop_bus::kFailedRemembered + 100;
    std::string calls;
    for (dbus_uint32_t serial = 3; serial < 3 + kMore; ++serial) calls += Call(serial);
    talk.Client(calls, 65536);
    EXPECT_EQ(Read(talk.toClient).size(), kMore + 1) << "every call failed";
    EXPECT_FALSE(talk.conversation.Due());
    talk.toClient.clear();
    dbus_uint32_t last = 2 + kMore;
    talk.Bus(Reply(40, last) + Reply(41, 2) + Reply(42, 3), 4096);
    EXPECT_EQ(talk.toClient, Reply(41, 2) + Reply(42, 3)) << "the oldest are forgotten, the newest dropped";
}

// Past the bound on stalled destinations, the one stalled longest is
// forgotten, whatever its name: here the only one whose name sorts last.
TEST(Conversation, TheOldestStalledDestinationIsForgottenFirst)
{
    Talk talk;
    std::string calls = Call(3, true, "org.z.first");
    std::vector<std::string> later;
    for (size_t i = 0; i < desktop_bus::kFailedRemembered; ++i) later.push_back("org.a.d" + std::to_string(i));
    dbus_uint32_t serial = 4;
    for (const std::string& name : later) calls += Call(serial++, true, name.c_str());
    talk.Client(calls, 65536);
    // All failed at one deadline, in the order they were called.
    ASSERT_TRUE(talk.Wait(kAnswerTime));
    EXPECT_EQ(Read(talk.toClient).size(), later.size() + 1);
    talk.toClient.clear();
    talk.Client(Call(serial++, true, later.front().c_str()), 4096);
    EXPECT_EQ(Read(talk.toClient).size(), 1u) << "a destination stalled later was forgotten";
    talk.toClient.clear();
    talk.Client(Call(serial++, true, "org.z.first"), 4096);
    EXPECT_TRUE(talk.toClient.empty()) << "the oldest stalled destination is still remembered";
    EXPECT_EQ(talk.conversation.Due(), talk.now + kAnswerTime);
}

TEST(Conversation, WhatIsNotDBusIsRefused)
{
    std::string toBus, toClient;
    Clock::time_point now = Clock::now();
    EXPECT_FALSE(Conversation(kAnswerTime).FromClient("AUTH EXTERNAL 30\r\n", now, toBus, toClient))
        << "no credentials byte";
    EXPECT_FALSE(Conversation(kAnswerTime).FromBus("OK 0123\r\n", now, toClient)) << "an answer nobody asked for";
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
