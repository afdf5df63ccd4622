// The relay in this process between a libdbus client and buses of the
// tests' own: calls pass, a late call is failed alone and the connection goes
// on, also when the bus stops in the middle of a message, a connection stuck
// in its handshake is cut, two routes serve at once, a side that stops reading is cut
// past the bound while a message of the wire's limit passes to one that reads,
// a listener with no descriptor to give refuses, the folder is made only where
// no other user can change it and ended runs' folders go, nobody else
// reaches the relay, a route's watch hears of every late call, and the faults
// it once had (links freed under the loop, a call of serial 0, a failing poll)
// end a link or the relay cleanly.
#include <dbus/dbus.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/bus/address.h"
#include "platform/linux/bus/listener.h"
#include "platform/linux/bus/relay.h"
#include "platform/linux/ending/left_files.h"
#include "tests/bus/fake_bus.h"
#include "tests/bus/messages.h"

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
    // The refusal may come before the handshake is sent, and then the send
    // fails: either way, what counts is that the link is closed at once.
    const std::string handshake = Handshake();
    (void)::send(waiting, handshake.data(), handshake.size(), MSG_NOSIGNAL);
    EXPECT_TRUE(ClosedWithin(waiting, desktop_bus::kBusAnswerTime / 2));
    ::close(waiting);
    milliseconds took = Timed([&] { EXPECT_FALSE(Client(relay.Address(route)).Registered()); });
    EXPECT_LT(took, desktop_bus::kBusAnswerTime);
    relay.Resolve(route, bus.Address());
    Client later(relay.Address(route));
    EXPECT_TRUE(later.Registered());
    EXPECT_EQ(later.Call("Ping"), "Ping");
}

TEST(Relay, ACallOfSerialZeroEndsItsLinkAlone)
{
    Relayed relayed;
    Client healthy(relayed.Address());
    ASSERT_TRUE(healthy.Registered());
    int fd = RawConnect(relayed.Address());
    ASSERT_GE(fd, 0);
    std::string message =
        bustest::Marshal(dbus_message_new_method_call("org.example.Fake", "/", "org.example.Fake", "Ping"), 1);
    ASSERT_FALSE(message.empty());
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
    // A route made now is refused as well.
    desktop_bus::BusRelay& relay = relayed.relay;
    EXPECT_EQ(relay.Address(relay.AddRoute()), "unix:path=/dev/null");
}

// Where the relay's sockets are, from its address.
std::string SocketPath(const std::string& address)
{
    std::optional<desktop_bus::LocalSocket> socket = desktop_bus::LocalSocketOf(address);
    if (!socket || socket->abstract) return {};
    return socket->name;
}

std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/')); }

// A folder made for the test, gone with it.
struct Folder {
    std::string path;
    explicit Folder(mode_t mode)
    {
        char name[] = "/tmp/galejo-test-runtime-XXXXXX";
        path = ::mkdtemp(name) != nullptr ? name : "";
        ::chmod(path.c_str(), mode);
    }
    ~Folder() { ::rmdir(path.c_str()); }
};

// The environment variable set for the time of a test.
struct Setting {
    std::string name;
    std::optional<std::string> saved;
    Setting(const char* variable, const char* value) : name(variable)
    {
        if (const char* old = std::getenv(variable)) saved = old;
        if (value != nullptr) ::setenv(variable, value, 1);
        else ::unsetenv(variable);
    }
    ~Setting()
    {
        if (saved) ::setenv(name.c_str(), saved->c_str(), 1);
        else ::unsetenv(name.c_str());
    }
};

// The relay's folder is made only under a folder no other user can change:
// the runtime folder, else TMPDIR, else /tmp, each checked the same way.
TEST(Relay, ListensInAFolderOnlyThisUserCanEnterAndRemovesIt)
{
    Folder privateRuntime(0700), readableRuntime(0755), openRuntime(0777), privateTemporary(0700);
    // Another user's folder that anyone may write in, and a link to it.
    Folder othersOpen(0777);
    bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(othersOpen.path.c_str(), 65534, 65534), 0);
    }
    std::string link = privateTemporary.path + "/elsewhere";
    ASSERT_EQ(::symlink(othersOpen.path.c_str(), link.c_str()), 0);
    struct Case {
        const char* what;
        const char* runtime;
        const char* temporary;
        std::string expectedBase;
    };
    for (const Case& c : {
             Case{"a private runtime folder", privateRuntime.path.c_str(), nullptr, privateRuntime.path},
             Case{"a runtime folder only its user may write in", readableRuntime.path.c_str(), nullptr,
                  readableRuntime.path},
             Case{"a runtime folder anyone may write in", openRuntime.path.c_str(), privateTemporary.path.c_str(),
                  privateTemporary.path},
             Case{"TMPDIR a link into another user's open folder", nullptr, link.c_str(), "/tmp"},
             Case{"no runtime folder", nullptr, nullptr, "/tmp"},
         }) {
        SCOPED_TRACE(c.what);
        if (!asRoot && c.temporary == link.c_str()) continue;
        Setting runtime("XDG_RUNTIME_DIR", c.runtime);
        Setting temporary("TMPDIR", c.temporary);
        std::string path, folder;
        {
            bustest::FakeBus bus;
            desktop_bus::BusRelay relay;
            int route = relay.AddRoute();
            relay.Resolve(route, bus.Address());
            path = SocketPath(relay.Address(route));
            ASSERT_FALSE(path.empty()) << relay.Address(route);
            folder = FolderOf(path);
            struct stat info {};
            ASSERT_EQ(::stat(folder.c_str(), &info), 0);
            EXPECT_EQ(info.st_uid, ::geteuid());
            EXPECT_EQ(info.st_mode & 0777, 0700u) << "others may enter " << folder;
            EXPECT_EQ(FolderOf(folder), c.expectedBase);
            Client client(relay.Address(route));
            EXPECT_EQ(client.Call("Ping"), "Ping");
        }
        EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket is left";
        EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "the folder is left";
    }
    ::unlink(link.c_str());
}

// What runs killed outright left is removed by the next, and only that: a
// live run's folder (its lock held, or its socket listened on), another
// user's, or a file that merely bears the name stay.
TEST(Relay, TheFoldersOfEndedRunsGoAndNothingElse)
{
    Folder runtime(0700);
    Setting setting("XDG_RUNTIME_DIR", runtime.path.c_str());
    std::vector<int> listening;
    auto made = [&](const char* name, bool listened = false) {
        std::string folder = runtime.path + "/" + name;
        EXPECT_EQ(::mkdir(folder.c_str(), 0700), 0);
        int socket = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::string path = folder + "/0";
        std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
        EXPECT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
        if (listened) {
            EXPECT_EQ(::listen(socket, 4), 0);
            listening.push_back(socket);
        } else {
            ::close(socket);
        }
        return folder;
    };
    std::string ended = made("galejo-bus-ended1"), live = made("galejo-bus-live01");
    std::string others = made("galejo-bus-other1");
    std::string unlocked = made("galejo-bus-unlock", true);
    bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    }
    std::string plain = runtime.path + "/galejo-bus-file01";
    ::close(::open(plain.c_str(), O_CREAT | O_WRONLY, 0600));
    // A live run holds its folder's lock.
    int liveLock = ::open(live.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_EQ(::flock(liveLock, LOCK_EX | LOCK_NB), 0);
    {
        desktop_bus::BusRelay relay;
        int route = relay.AddRoute();
        EXPECT_NE(relay.Address(route), "unix:path=/dev/null");
        EXPECT_NE(::access(ended.c_str(), F_OK), 0) << "an ended run's folder stayed";
        EXPECT_EQ(::access((live + "/0").c_str(), F_OK), 0) << "a live run's socket went";
        if (asRoot) {
            EXPECT_EQ(::access((others + "/0").c_str(), F_OK), 0) << "another user's folder went";
        }
        EXPECT_EQ(::access(plain.c_str(), F_OK), 0);
        EXPECT_EQ(::access((unlocked + "/0").c_str(), F_OK), 0) << "a socket still listened on went";
    }
    for (int socket : listening) ::close(socket);
    ::close(liveLock);
    // Ended now: the next relay removes it too.
    EXPECT_EQ(desktop_bus::RemoveFoldersOfEndedRuns(runtime.path), 2);
    EXPECT_NE(::access(live.c_str(), F_OK), 0);
    ::unlink((others + "/0").c_str());
    ::rmdir(others.c_str());
    ::unlink(plain.c_str());
}

TEST(Relay, ItsFilesGoAtOnceForAProcessThatEndsWithoutItsDestructors)
{
    Relayed relayed;
    std::string path = SocketPath(relayed.Address());
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ending::RemoveLeftFilesNow();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_NE(::access(path.c_str(), F_OK), 0) << "the socket is left";
    EXPECT_NE(::access(FolderOf(path).c_str(), F_OK), 0) << "the folder is left";
}

// Whatever decides who may use the relay: another user cannot even reach
// its socket, and another process of this user is closed out at once.
TEST(Relay, AnotherUserCannotReachItAndAnotherProcessIsRefusedAtOnce)
{
    Relayed relayed;
    std::string address = relayed.Address();
    for (bool otherUser : {false, true}) {
        SCOPED_TRACE(otherUser ? "another user" : "another process");
        if (otherUser && ::geteuid() != 0) {
            std::printf("needs root to become another user: skipped\n");
            continue;
        }
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only system calls from here: the parent has threads.
            if (otherUser && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))
                ::_exit(2);
            int fd = RawConnect(address);
            if (otherUser) ::_exit(fd < 0 && errno == EACCES ? 0 : 3);
            if (fd < 0) ::_exit(4);
            (void)!::send(fd, "\0AUTH EXTERNAL 30\r\n", 19, MSG_NOSIGNAL);
            ::_exit(ClosedWithin(fd, desktop_bus::kBusAnswerTime / 2) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: not closed out at once; 3: reached the socket; else set-up";
    }
    Client client(relayed.Address());
    EXPECT_TRUE(client.Registered());
}

// Calls answered with part of a message of some 4 KiB and then nothing: a
// daemon frozen mid-write. The client hears the relay's error at the
// deadline whatever came, and the connection stays.
TEST(Relay, ABusStoppedInTheMiddleOfAMessageKeepsTheDeadline)
{
    using Stuck = bustest::FakeBus::Stuck;
    struct Case {
        const char* what;
        size_t bytes;
        Stuck stuck;
    };
    for (const Case& c : {
             Case{"the reply's fixed header", 12, Stuck::kReply},
             Case{"the reply, its header not whole", 40, Stuck::kReply},
             Case{"the reply, its header whole", 200, Stuck::kReply},
             Case{"the reply, all but its end", 4000, Stuck::kReply},
             Case{"a signal before the reply, its header whole", 200, Stuck::kSignal},
             Case{"a signal before the reply, all but its end", 4000, Stuck::kSignal},
         }) {
        SCOPED_TRACE(c.what);
        Relayed relayed;
        Client client(relayed.Address());
        ASSERT_TRUE(client.Registered());
        relayed.bus.StopMidMessage(c.bytes, c.stuck);
        std::string answer;
        milliseconds took = Timed([&] { answer = client.Call("Stuck"); });
        EXPECT_EQ(answer, DBUS_ERROR_NO_REPLY);
        EXPECT_GE(took, desktop_bus::kBusAnswerTime - milliseconds(5));
        EXPECT_LT(took, desktop_bus::kBusAnswerTime + milliseconds(100));
        // Still connected: the next call is failed at once, as the stalled
        // destination's.
        took = Timed([&] { answer = client.Call("Again"); });
        EXPECT_EQ(answer, DBUS_ERROR_NO_REPLY);
        EXPECT_LT(took, desktop_bus::kBusAnswerTime / 2);
    }
}

TEST(Relay, TwoRoutesServeTheirLinksAtOnceAndOneStalledBusCostsTheOtherNothing)
{
    bustest::FakeBus first("first:"), second("second:");
    desktop_bus::BusRelay relay;
    int one = relay.AddRoute(), two = relay.AddRoute();
    relay.Resolve(one, first.Address());
    relay.Resolve(two, second.Address());
    Client a(relay.Address(one)), b(relay.Address(two)), c(relay.Address(two));
    ASSERT_TRUE(a.Registered() && b.Registered() && c.Registered());
    EXPECT_EQ(a.Call("Ping"), "first:Ping");
    EXPECT_EQ(b.Call("Ping"), "second:Ping");
    EXPECT_EQ(c.Call("Ping"), "second:Ping");
    first.Hold();
    std::string held;
    std::thread waiting([&] { held = a.Call("Slow"); });
    std::this_thread::sleep_for(milliseconds(20));
    milliseconds took = Timed([&] {
        EXPECT_EQ(b.Call("Ping"), "second:Ping");
        EXPECT_EQ(c.Call("Ping"), "second:Ping");
    });
    EXPECT_LT(took, desktop_bus::kBusAnswerTime / 2) << "the other route waited for the stalled bus";
    waiting.join();
    EXPECT_EQ(held, DBUS_ERROR_NO_REPLY);
    first.Release();
}

// A bus socket of the test's own that answers the authentication line and
// then either sends messages without end or reads nothing more.
class FloodingBus {
public:
    // Sends count messages of messageBytes (its signal's text), or nothing.
    explicit FloodingBus(bool floods, size_t messageBytes = 1u << 20, int count = 320)
        : floods_(floods), messageBytes_(messageBytes), count_(count)
    {
        sockaddr_un where{};
        where.sun_family = AF_UNIX;
        std::memcpy(where.sun_path + 1, name_.data(), name_.size());
        auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&where), length), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        thread_ = std::thread([this] { Serve(); });
    }
    ~FloodingBus()
    {
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }
    std::string Address() const { return "unix:abstract=" + name_; }

private:
    void Serve()
    {
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) return;
        char line[64];
        if (::recv(fd, line, sizeof line, 0) > 0) {
            (void)!::send(fd, "OK 0123456789abcdef0123456789abcdef\r\n", 37, MSG_NOSIGNAL);
            std::string message = Flood(messageBytes_);
            // Until the relay cuts it, or well past the limit.
            for (int sent = 0; floods_ && sent < count_; ++sent)
                if (::send(fd, message.data(), message.size(), MSG_NOSIGNAL) < 0) break;
            // Reads nothing more: wait for the relay to close the link.
            pollfd p{fd, POLLRDHUP, 0};
            ::poll(&p, 1, 10000);
        }
        ::close(fd);
    }

    bool floods_;
    size_t messageBytes_;
    int count_;
    std::string name_ = "galejo-test-flood-" + std::to_string(::getpid());
    int listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    std::thread thread_;

public:
    // A signal of about that many bytes.
    static std::string Flood(size_t bytes = 1u << 20)
    {
        DBusMessage* signal = dbus_message_new_signal("/org/example/Fake", "org.example.Fake", "Flood");
        std::string text(bytes, 'f');
        const char* value = text.c_str();
        dbus_message_append_args(signal, DBUS_TYPE_STRING, &value, DBUS_TYPE_INVALID);
        return bustest::Marshal(signal, 7);
    }
};

// A side that stops reading while the other keeps sending: the relay holds
// what its bound allows for it and then cuts the link, in either direction.
TEST(Relay, ASideThatStopsReadingIsCutPastItsBound)
{
    for (bool busFloods : {true, false}) {
        SCOPED_TRACE(busFloods ? "the bus floods a client that reads nothing" : "the client floods a bus that reads nothing");
        FloodingBus bus(busFloods);
        desktop_bus::BusRelay relay;
        int route = relay.AddRoute();
        relay.Resolve(route, bus.Address());
        int fd = RawConnect(relay.Address(route));
        ASSERT_GE(fd, 0);
        Send(fd, Handshake());
        size_t heard = 0, sent = 0;
        bool closed = false;
        if (busFloods) {
            // Read nothing for a while, then everything until the end.
            std::this_thread::sleep_for(milliseconds(1500));
            char buffer[65536];
            while (true) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 5000) <= 0) break;
                ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
                if (got <= 0) {
                    closed = got == 0;
                    break;
                }
                heard += static_cast<size_t>(got);
            }
            EXPECT_LT(heard, desktop_bus::kMaxHeldPerDirection + (16u << 20)) << "the relay let all through";
        } else {
            std::string message = FloodingBus::Flood();
            Clock::time_point until = Clock::now() + milliseconds(20000);
            while (Clock::now() < until && sent < (320u << 20)) {
                pollfd p{fd, POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0) break;
                ssize_t put = ::send(fd, message.data(), message.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (put < 0 && errno != EAGAIN) {
                    closed = errno == EPIPE || errno == ECONNRESET;
                    break;
                }
                if (put > 0) sent += static_cast<size_t>(put);
            }
        }
        EXPECT_TRUE(closed) << "heard " << heard << ", sent " << sent;
        ::close(fd);
    }
}

// A message of nearly the wire's limit reaches a client that reads it as it
// comes, whole, on a link that stays; and what the relay holds for it is
// the message once, not a copy beside it.
TEST(Relay, AMessageUpToTheWiresLimitPassesToAClientThatReads)
{
    constexpr size_t kText = 120u << 20;
    size_t expected = FloodingBus::Flood(kText).size();
    ASSERT_GT(expected, kText);
    FloodingBus bus(true, kText, 1);
    desktop_bus::BusRelay relay;
    int route = relay.AddRoute();
    relay.Resolve(route, bus.Address());
    int fd = RawConnect(relay.Address(route));
    ASSERT_GE(fd, 0);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    Send(fd, Handshake());
    // The bus's "OK" line, then the message.
    size_t heard = 0;
    bool cut = false;
    std::vector<char> buffer(1u << 20);
    while (heard < expected + 37) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (got <= 0) {
            cut = true;
            break;
        }
        heard += static_cast<size_t>(got);
    }
    ::getrusage(RUSAGE_SELF, &after);
    EXPECT_FALSE(cut) << "the link was cut after " << heard << " bytes";
    EXPECT_EQ(heard, expected + 37);
    // The bus's copy of the message is in the process too, made before.
    long grewMiB = (after.ru_maxrss - before.ru_maxrss) >> 10;
#ifndef __SANITIZE_ADDRESS__
    // (The address sanitizer keeps what is freed for a while: no measure.)
    EXPECT_LT(grewMiB, static_cast<long>((kText >> 20) + 40)) << "the relay held more than the message once";
#endif
    std::printf("a %zu-byte message passed whole; the process grew by %ld MiB at most\n", expected, grewMiB);
    ::close(fd);
}

// A connection the relay cannot take, for want of a descriptor, is refused
// at once (its client learns it has no bus, rather than waiting for a
// handshake that never comes), and the relay does not spin on it.
TEST(Relay, AListenerWithNoDescriptorToGiveRefusesTheWaitingConnection)
{
    Relayed relayed;
    int waiting = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(waiting, 0);
    sockaddr_un where{};
    where.sun_family = AF_UNIX;
    std::string path = SocketPath(relayed.Address());
    std::memcpy(where.sun_path, path.c_str(), path.size() + 1);
    // Every descriptor below the limit taken.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    constexpr int kLimit = 64;
    std::vector<int> fillers;
    for (int fd = ::dup(0); fd >= 0 && fd < kLimit; fd = ::dup(0)) fillers.push_back(fd);
    rlimit tight = saved;
    tight.rlim_cur = kLimit;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) fillers.push_back(fd);
    ASSERT_EQ(::connect(waiting, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    pollfd p{waiting, POLLIN, 0};
    bool refused = ::poll(&p, 1, 1000) == 1;
    char byte = 0;
    if (refused) refused = ::recv(waiting, &byte, 1, MSG_DONTWAIT) <= 0;
    std::this_thread::sleep_for(milliseconds(300));
    ::getrusage(RUSAGE_SELF, &after);
    for (int fd : fillers) ::close(fd);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(refused) << "the connection was left waiting";
    auto cpu = [](const rusage& r) {
        return milliseconds(r.ru_utime.tv_sec * 1000 + r.ru_utime.tv_usec / 1000 + r.ru_stime.tv_sec * 1000 +
                            r.ru_stime.tv_usec / 1000);
    };
    EXPECT_LT(cpu(after) - cpu(before), milliseconds(100)) << "the relay kept trying at once";
    ::close(waiting);
    // With descriptors free again, the next connection leads to the bus.
    Client client(relayed.Address());
    EXPECT_EQ(client.Call("Ping"), "Ping");
}

}  // namespace
