// The relay in this process between a libdbus client and buses of the
// tests' own: calls pass, a late call is failed alone and the connection goes
// on, a connection stuck in its handshake is cut, and the faults it once had
// (links freed under the loop, a call of serial 0, a failing poll) end a
// link or the relay cleanly; a route's watch hears of every late call.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "platform/linux/bus/address.h"
#include "platform/linux/bus/relay.h"
#include "tests/bus/fake_bus.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Far longer than the relay may take: a call that needs it is a hang.
constexpr int kClientTimeoutMs = 5000;

// A libdbus client, as the toolkit is one.
class Client {
public:
    explicit Client(const std::string& address)
    {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ != nullptr) {
            dbus_connection_set_exit_on_disconnect(connection_, FALSE);
            registered_ = dbus_bus_register(connection_, &error);
        }
        dbus_error_free(&error);
    }
    ~Client()
    {
        if (connection_ == nullptr) return;
        dbus_connection_close(connection_);
        dbus_connection_unref(connection_);
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool Registered() const { return registered_; }

    // The answer to a call of that member: the bus's echo, or the error's
    // name.
    std::string Call(const char* member)
    {
        DBusMessage* call = dbus_message_new_method_call("org.example.Fake", "/", "org.example.Fake", member);
        DBusError error;
        dbus_error_init(&error);
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection_, call, kClientTimeoutMs, &error);
        dbus_message_unref(call);
        std::string answer;
        if (reply == nullptr) {
            answer = error.name != nullptr ? error.name : "?";
        } else {
            const char* text = nullptr;
            if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID)) answer = text;
            dbus_message_unref(reply);
        }
        dbus_error_free(&error);
        return answer;
    }

private:
    DBusConnection* connection_ = nullptr;
    bool registered_ = false;
};

template <typename F>
milliseconds Timed(F&& f)
{
    Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// A bare socket to a D-Bus address, for clients libdbus would not be.
int RawConnect(const std::string& address)
{
    std::optional<desktop_bus::LocalSocket> socket = desktop_bus::LocalSocketOf(address);
    if (!socket) return -1;
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::memcpy(where.sun_path + (socket->abstract ? 1 : 0), socket->name.data(), socket->name.size());
    auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + socket->name.size() + 1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&where), length) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

void Send(int fd, const std::string& bytes)
{
    ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Whether the other side closed within the time, everything before the end
// read and dropped.
bool ClosedWithin(int fd, milliseconds time)
{
    Clock::time_point until = Clock::now() + time;
    while (Clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
        if (::poll(&p, 1, static_cast<int>(left > 0 ? left : 0)) <= 0) return false;
        char buffer[512];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return true;
    }
    return false;
}

// The opening of a connection: credentials, authentication, BEGIN.
std::string Handshake() { return std::string("\0AUTH EXTERNAL ", 15) + "30\r\nBEGIN\r\n"; }

struct Relayed {
    bustest::FakeBus bus;
    desktop_bus::BusRelay relay;
    int route = relay.AddRoute();
    Relayed() { relay.Resolve(route, bus.Address()); }
    std::string Address() const { return relay.Address(route); }
};

TEST(Relay, ALateCallIsFailedAloneAndTheBusIsUsedAgainWhenItAnswers)
{
    Relayed relayed;
    EXPECT_TRUE(relayed.relay.LeadsToBus(relayed.route));
    Client client(relayed.Address());
    ASSERT_TRUE(client.Registered());
    EXPECT_EQ(client.Call("Ping"), "Ping");
    // Stopped for 300 ms, then for a second: the first call fails in about
    // the relay's time, never in the client's; the next, to a service that
    // has not answered since, at once.
    for (milliseconds stall : {milliseconds(300), milliseconds(1000)}) {
        relayed.bus.Hold();
        Clock::time_point held = Clock::now();
        milliseconds took = Timed([&] { EXPECT_EQ(client.Call("Slow"), DBUS_ERROR_NO_REPLY); });
        EXPECT_GE(took, desktop_bus::kBusAnswerTime - milliseconds(5));
        EXPECT_LT(took, desktop_bus::kBusAnswerTime + milliseconds(400));
        took = Timed([&] { EXPECT_EQ(client.Call("Slower"), DBUS_ERROR_NO_REPLY); });
        EXPECT_LT(took, desktop_bus::kBusAnswerTime / 2);
        std::this_thread::sleep_for(stall - (Clock::now() - held));
        // The held calls are answered now, late; their replies must not
        // reach the client, whose next call, once they are in, gets its own
        // answer at once.
        relayed.bus.Release();
        std::this_thread::sleep_for(milliseconds(50));
        std::string answer;
        took = Timed([&] { answer = client.Call("Ping"); });
        EXPECT_EQ(answer, "Ping");
        EXPECT_LT(took, desktop_bus::kBusAnswerTime);
    }
}

TEST(Relay, TheRouteHearsOfEachLateCallBeforeItsClientAndOfEachLateAnswer)
{
    Relayed relayed;
    std::atomic<int> failed{0}, answered{0};
    relayed.relay.WatchLateCalls(relayed.route, [&](desktop_bus::BusRelay::Late late) {
        ++(late == desktop_bus::BusRelay::Late::kCallFailed ? failed : answered);
    });
    Client client(relayed.Address());
    ASSERT_TRUE(client.Registered());
    EXPECT_EQ(client.Call("Ping"), "Ping");
    EXPECT_EQ(failed.load() + answered.load(), 0) << "a call answered in time is nothing to hear of";
    relayed.bus.Hold();
    // Failed by its deadline, then at once: either way the route knows
    // before the client does.
    EXPECT_EQ(client.Call("Slow"), DBUS_ERROR_NO_REPLY);
    EXPECT_EQ(failed.load(), 1);
    EXPECT_EQ(client.Call("Slower"), DBUS_ERROR_NO_REPLY);
    EXPECT_EQ(failed.load(), 2);
    EXPECT_EQ(answered.load(), 0);
    relayed.bus.Release();
    Clock::time_point until = Clock::now() + milliseconds(kClientTimeoutMs);
    while (answered.load() < 2 && Clock::now() < until) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(answered.load(), 2) << "each late answer the relay dropped";
    // Once the watch is taken away, nothing more is told.
    relayed.relay.WatchLateCalls(relayed.route, {});
    relayed.bus.Hold();
    EXPECT_EQ(client.Call("Slow"), DBUS_ERROR_NO_REPLY);
    relayed.bus.Release();
    std::this_thread::sleep_for(milliseconds(50));
    EXPECT_EQ(client.Call("Ping"), "Ping");
    EXPECT_EQ(failed.load(), 2);
    EXPECT_EQ(answered.load(), 2);
}

TEST(Relay, OnlyTheHandshakeIsCutAndTheNextConnectionTriesAgain)
{
    Relayed relayed;
    relayed.bus.AnswerHandshake(false);
    milliseconds took = Timed([&] { EXPECT_FALSE(Client(relayed.Address()).Registered()); });
    EXPECT_LT(took, desktop_bus::kBusAnswerTime + milliseconds(400));
    relayed.bus.AnswerHandshake(true);
    Client client(relayed.Address());
    ASSERT_TRUE(client.Registered());
    EXPECT_EQ(client.Call("Ping"), "Ping");
}

// A bus socket of the test's own that never answers and takes one
// connection into its backlog: then it takes no more.
struct SilentBus {
    std::string name = "galejo-test-silent-" + std::to_string(::getpid());
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    SilentBus()
    {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path + 1, name.data(), name.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&where), length), 0);
        EXPECT_EQ(::listen(fd, 0), 0);
    }
    ~SilentBus() { ::close(fd); }
    std::string Address() const { return "unix:abstract=" + name; }
};

TEST(Relay, AClientInItsHandshakeWhenTheBusStopsTakingConnectionsAndASecondComes)
{
    // The second client's connection fails in the same pass as the first
    // client's bytes are read: the first link must still be there to read
    // them into (it once was freed under the loop), and each is closed in
    // its own time.
    SilentBus bus;
    desktop_bus::BusRelay relay;
    int route = relay.AddRoute();
    relay.Resolve(route, bus.Address());
    int first = RawConnect(relay.Address(route));
    ASSERT_GE(first, 0);
    Send(first, std::string("\0AUTH EXTERNAL 30\r\n", 19));
    std::this_thread::sleep_for(milliseconds(20));
    for (int round = 0; round < 3; ++round) {
        int second = RawConnect(relay.Address(route));
        ASSERT_GE(second, 0);
        Send(first, "DATA\r\n");
        EXPECT_TRUE(ClosedWithin(second, desktop_bus::kBusAnswerTime / 2)) << "a bus that takes no connection refuses at once";
        ::close(second);
    }
    EXPECT_TRUE(ClosedWithin(first, milliseconds(500))) << "the handshake's cut-off";
    ::close(first);
}

TEST(Relay, ARouteToNoBusRefusesAtOnce)
{
    desktop_bus::BusRelay relay;
    int nowhere = relay.AddRoute();
    relay.Resolve(nowhere, "");
    EXPECT_FALSE(relay.LeadsToBus(nowhere));
    milliseconds took = Timed([&] { EXPECT_FALSE(Client(relay.Address(nowhere)).Registered()); });
    EXPECT_LT(took, desktop_bus::kBusAnswerTime);
}

TEST(Relay, ARouteNotYetResolvedRefusesAtOnceThenLeadsToItsBus)
{
    bustest::FakeBus bus;
    desktop_bus::BusRelay relay;
    int route = relay.AddRoute();
    int waiting = RawConnect(relay.Address(route));
    ASSERT_GE(waiting, 0);
    Send(waiting, Handshake());
    EXPECT_TRUE(ClosedWithin(waiting, desktop_bus::kBusAnswerTime / 2));
    ::close(waiting);
    milliseconds took = Timed([&] { EXPECT_FALSE(Client(relay.Address(route)).Registered()); });
    EXPECT_LT(took, desktop_bus::kBusAnswerTime);
    EXPECT_FALSE(relay.LeadsToBus(route));
    relay.Resolve(route, bus.Address());
    EXPECT_TRUE(relay.LeadsToBus(route));
    Client later(relay.Address(route));
    EXPECT_TRUE(later.Registered());
}

TEST(Relay, ACallOfSerialZeroEndsItsLinkAlone)
{
    Relayed relayed;
    Client healthy(relayed.Address());
    ASSERT_TRUE(healthy.Registered());
    int fd = RawConnect(relayed.Address());
    ASSERT_GE(fd, 0);
    DBusMessage* call = dbus_message_new_method_call("org.example.Fake", "/", "org.example.Fake", "Ping");
    dbus_message_set_serial(call, 1);
    char* bytes = nullptr;
    int length = 0;
    ASSERT_TRUE(dbus_message_marshal(call, &bytes, &length));
    std::string message(bytes, static_cast<size_t>(length));
    dbus_free(bytes);
    dbus_message_unref(call);
    message.replace(8, 4, 4, '\0');
    Send(fd, Handshake() + message);
    EXPECT_TRUE(ClosedWithin(fd, milliseconds(1000)));
    ::close(fd);
    EXPECT_EQ(healthy.Call("Ping"), "Ping");
}

TEST(Relay, AFailingPollClosesEveryLinkAndListener)
{
    Relayed relayed;
    int fd = RawConnect(relayed.Address());
    ASSERT_GE(fd, 0);
    // Once the bus's answer is back, the link is made at both ends.
    Send(fd, std::string("\0AUTH EXTERNAL 30\r\n", 19));
    char answer[2];
    ASSERT_EQ(::recv(fd, answer, sizeof answer, MSG_WAITALL), 2);
    ASSERT_EQ(std::string(answer, 2), "OK");
    // poll refuses more descriptors than a process may have open: the
    // relay's next pass (woken by a byte from the client) fails.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit tight = saved;
    tight.rlim_cur = 2;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    Send(fd, "BEGIN\r\n");
    bool closed = ClosedWithin(fd, milliseconds(1000));
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(closed);
    ::close(fd);
    EXPECT_LT(RawConnect(relayed.Address()), 0) << "a listener is left that nobody serves";
    EXPECT_FALSE(relayed.relay.LeadsToBus(relayed.route));
    // A route made now is refused as well.
    desktop_bus::BusRelay& relay = relayed.relay;
    EXPECT_EQ(relay.Address(relay.AddRoute()), "unix:path=/dev/null");
}

TEST(Relay, AnotherUserIsRefusedAtOnce)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Relayed relayed;
    std::string address = relayed.Address();
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only system calls from here: the parent has threads.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
        int fd = RawConnect(address);
        if (fd < 0) ::_exit(3);
        (void)!::send(fd, "\0AUTH EXTERNAL 3635353334\r\n", 27, MSG_NOSIGNAL);
        ::_exit(ClosedWithin(fd, milliseconds(1000)) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user was not closed out at once";
    Client client(relayed.Address());
    EXPECT_TRUE(client.Registered());
}

}  // namespace
