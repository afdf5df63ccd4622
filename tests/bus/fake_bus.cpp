/*
 * Plays a bus daemon for tests. One thread polls a wake-up descriptor, the listening socket and
 * the accepted connections, cuts the bytes of each connection into handshake lines and then into
 * whole messages, and replies to the method calls that want an answer. Test threads steer it
 * through flags, atomic or guarded by the mutex, while the state of a connection belongs to the
 * serving thread until that is joined. Answering locks the mutex itself, so it must be entered
 * with the mutex free.
 */
#include "tests/bus/fake_bus.h"

#include <dbus/dbus.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <stdexcept>

#include "tests/bus/messages.h"

namespace bustest {

namespace {

// Loops because a stream socket may take only part of the bytes. On an error the rest is dropped,
// and MSG_NOSIGNAL turns a peer that has gone into such an error instead of a SIGPIPE that would
// end the test process.
void SendAll(int fd, const std::string& bytes)
{
    size_t at = 0;
    while (at < bytes.size()) {
        ssize_t sent = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
        if (sent <= 0) return;
        at += static_cast<size_t>(sent);
    }
}

}  // namespace

FakeBus::FakeBus(std::string tag) : tag_(std::move(tag))
{
    // Process id and random number keep buses apart, both within one test and between test
    // processes running side by side.
    name_ = "galejo-test-bus-" + std::to_string(::getpid()) + "-" + std::to_string(std::random_device{}());
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zero byte left in front of the name makes the address an abstract one, with no file to
    // remove.
    std::memcpy(address.sun_path + 1, name_.data(), name_.size());
    // Counts exactly the zero byte and the name: in an abstract address trailing zeros would be
    // part of the name, and clients would not find it.
    auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 16) != 0)
        throw std::runtime_error("the fake bus cannot listen");
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // held_ keeps pointers into this vector, so it must never reallocate; Serve accepts only while
    // the size is below the capacity.
    clients_.reserve(64);
    thread_ = std::thread([this] { Serve(); });
}

FakeBus::~FakeBus()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
    // The thread still polls the descriptors, so they are closed only after it has ended.
    thread_.join();
    for (Client& client : clients_)
        if (client.fd >= 0) ::close(client.fd);
    ::close(listener_);
    ::close(wake_);
}

void FakeBus::Hold()
{
    std::lock_guard<std::mutex> lock(mutex_);
    holding_ = true;
}

void FakeBus::Release()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holding_ = false;
        // A flag apart from holding_, so that the thread sends the held answers even if Hold is
        // called again before it wakes.
        releasing_ = true;
    }
    std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
}

void FakeBus::StopMidMessage(size_t bytes, Stuck what)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stopAfter_ = bytes;
    stuckWith_ = what;
}

void FakeBus::Serve()
{
    while (true) {
        // Entry 0 is the wake-up, entry 1 the listener, and client i sits at i + 2.
        std::vector<pollfd> fds{{wake_, POLLIN, 0}, {listener_, POLLIN, 0}};
        for (Client& client : clients_) fds.push_back({client.fd, POLLIN, 0});
        ::poll(fds.data(), fds.size(), -1);
        std::unique_lock<std::mutex> lock(mutex_);
        if (stopping_) return;
        if (fds[0].revents != 0) {
            std::uint64_t count;
            (void)!::read(wake_, &count, sizeof count);
        }
        if (releasing_) {
            releasing_ = false;
            // Taken out under the lock and answered without it, since Answer locks the same mutex
            // and would otherwise deadlock.
            auto held = std::move(held_);
            held_.clear();
            lock.unlock();
            for (auto& [client, message] : held) Answer(*client, message);
            lock.lock();
        }
        lock.unlock();
        if ((fds[1].revents & POLLIN) != 0 && clients_.size() < clients_.capacity()) {
            int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) clients_.push_back(Client{fd, {}, false, static_cast<unsigned>(clients_.size() + 1)});
        }
        // Bounded by fds, not clients_: a connection accepted just above has no poll result yet
        // and waits for the next pass.
        for (size_t i = 2; i < fds.size(); ++i)
            if (fds[i].revents != 0) Read(clients_[i - 2]);
    }
}

void FakeBus::Read(Client& client)
{
    char buffer[4096];
    ssize_t got = ::recv(client.fd, buffer, sizeof buffer, 0);
    if (got <= 0) {
        // Gone: nothing more to read, and nothing to answer. A closed
        // descriptor's place stays, as -1, which poll passes over.
        ::close(client.fd);
        client.fd = -1;
        return;
    }
    client.in.append(buffer, static_cast<size_t>(got));
    while (!client.inMessages) {
        // A client opens its stream with a single zero byte ahead of the first authentication
        // line.
        if (!client.in.empty() && client.in[0] == '\0') client.in.erase(0, 1);
        size_t end = client.in.find("\r\n");
        if (end == std::string::npos) return;
        std::string line = client.in.substr(0, end);
        client.in.erase(0, end + 2);
        if (line.rfind("BEGIN", 0) == 0) client.inMessages = true;
        else if (answerHandshake_ && line.rfind("AUTH", 0) == 0)
            SendAll(client.fd, "OK 0123456789abcdef0123456789abcdef\r\n");
        else if (answerHandshake_) SendAll(client.fd, "ERROR\r\n");
    }
    // One read may bring several messages or part of one; an incomplete tail stays in client.in
    // for the next read.
    while (true) {
        int length = dbus_message_demarshal_bytes_needed(client.in.data(), static_cast<int>(client.in.size()));
        if (length <= 0 || static_cast<size_t>(length) > client.in.size()) return;
        std::string message = client.in.substr(0, static_cast<size_t>(length));
        client.in.erase(0, static_cast<size_t>(length));
        std::unique_lock<std::mutex> lock(mutex_);
        if (holding_) {
            held_.emplace_back(&client, message);
            continue;
        }
        lock.unlock();
        Answer(client, message);
    }
}

void FakeBus::Answer(Client& client, const std::string& bytes)
{
    if (client.stuck) return;
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* call = dbus_message_demarshal(bytes.data(), static_cast<int>(bytes.size()), &error);
    dbus_error_free(&error);
    if (call == nullptr) return;
    if (dbus_message_get_type(call) == DBUS_MESSAGE_TYPE_METHOD_CALL && !dbus_message_get_no_reply(call)) {
        DBusMessage* reply = dbus_message_new_method_return(call);
        std::string name = dbus_message_get_member(call) != nullptr ? dbus_message_get_member(call) : "";
        // The first client's Hello gets ":1.1"; with the tag "first:", a call of Ping gets
        // "first:Ping".
        name = name == "Hello" ? ":1." + std::to_string(client.hello) : tag_ + name;
        std::unique_lock<std::mutex> lock(mutex_);
        // Taken and reset in one step, so just one call is cut short.
        size_t stopAfter = std::exchange(stopAfter_, 0);
        Stuck stuckWith = stuckWith_;
        lock.unlock();
        // What a daemon frozen mid-write leaves: some 4 KiB were due.
        if (stopAfter > 0) name.resize(4096, '.');
        const char* text = name.c_str();
        dbus_message_append_args(reply, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
        dbus_message_set_destination(reply, (":1." + std::to_string(client.hello)).c_str());
        dbus_message_set_sender(reply, DBUS_SERVICE_DBUS);
        std::string answer = Marshal(reply, dbus_message_get_serial(call) + 1000);
        if (stopAfter > 0 && stuckWith == Stuck::kSignal) {
            DBusMessage* signal = dbus_message_new_signal("/org/example/Fake", "org.example.Fake", "Changed");
            dbus_message_append_args(signal, DBUS_TYPE_STRING, &text, DBUS_TYPE_INVALID);
            // The signal goes first, so a cut at 200 bytes falls inside it and nothing of the
            // reply is sent.
            answer = Marshal(signal, dbus_message_get_serial(call) + 2000) + answer;
        }
        if (stopAfter > 0) {
            answer.resize(stopAfter);
            // The socket stays open but Answer now returns early for this client, so the cut
            // message is never completed.
            client.stuck = true;
        }
        SendAll(client.fd, answer);
    }
    dbus_message_unref(call);
}

}  // namespace bustest
