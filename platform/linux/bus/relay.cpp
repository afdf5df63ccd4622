#include "platform/linux/bus/relay.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux/bus/address.h"
#include "platform/linux/bus/listener.h"
#include "platform/linux/bus/wire.h"

namespace desktop_bus {

namespace {

using Clock = Conversation::Clock;

// What a link may hold in either direction, the message the wire reader
// holds back included: one message of the protocol's largest, and as much
// again waiting for a side that reads slower than the other writes. More
// is no peer we want.
constexpr size_t kMaxHeld = kMaxHeldPerDirection;
// Connections taken from a listener in one pass, so that the links are
// served between them.
constexpr int kAcceptsPerPass = 8;

// Only this process may use its relay: anyone else would reach the bus with
// our credentials. No other user can enter the folder it listens in; another
// process of this user could, and is refused by its process id.
bool FromThisProcess(int fd)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.pid == ::getpid();
}

// Bytes on their way to one side of a link: sent from the front, added at
// the back, moved down only once half of them have gone, so that a large
// message costs one copy, not one a send.
struct Outgoing {
    std::string bytes;
    size_t sent = 0;

    size_t Waiting() const { return bytes.size() - sent; }
    bool Empty() const { return Waiting() == 0; }
};

// Sends what it can of out; false when the other side is gone.
bool Flush(int fd, Outgoing& out)
{
    while (fd >= 0 && !out.Empty()) {
        ssize_t sent = ::send(fd, out.bytes.data() + out.sent, out.Waiting(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
            break;
        }
        out.sent += static_cast<size_t>(sent);
    }
    if (out.Empty()) {
        // A large message's room is given back once it has gone.
        if (out.bytes.capacity() > (1u << 20)) out.bytes = std::string();
        else out.bytes.clear();
        out.sent = 0;
    } else if (out.sent > (64u << 10) && out.sent > out.Waiting()) {
        out.bytes.erase(0, out.sent);
        out.sent = 0;
    }
    return true;
}

// What to wait for on one side of a link: its bytes, and room for what is
// left to send it.
short Events(const Outgoing& unsent) { return unsent.Empty() ? POLLIN : POLLIN | POLLOUT; }

struct Link {
    int client = -1;
    int bus = -1;
    Conversation conversation{kBusAnswerTime};
    Outgoing toBus, toClient;
    bool done = false;
    // What of the conversation's late calls the route's watch was told.
    std::uint64_t failuresTold = 0, answersTold = 0;

    ~Link()
    {
        if (client >= 0) ::close(client);
        if (bus >= 0) ::close(bus);
    }
};

struct Route {
    int listener = -1;
    std::string path;
    bool resolved = false;
    std::string busAddress;
    std::vector<std::unique_ptr<Link>> links;
    // A listener whose connections cannot be taken now (no descriptor
    // left) rests until then rather than wake the loop at once, again.
    std::optional<Clock::time_point> restUntil;
    std::function<void(BusRelay::Late)> watch;

    // Tells the watch what the link's conversation did late since last told.
    void TellLate(Link& link)
    {
        for (; link.failuresTold < link.conversation.CallsFailed(); ++link.failuresTold)
            if (watch) watch(BusRelay::Late::kCallFailed);
        for (; link.answersTold < link.conversation.LateAnswers(); ++link.answersTold)
            if (watch) watch(BusRelay::Late::kAnswerCame);
    }
};

}  // namespace

class BusRelay::Worker {
public:
    Worker() : wake_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), reserve_(OpenReserve()) {}

    ~Worker()
    {
        Stop();
        for (Route& route : routes_)
            if (route.listener >= 0) ::close(route.listener);
        if (wake_ >= 0) ::close(wake_);
        if (reserve_ >= 0) ::close(reserve_);
    }

    int AddRoute()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Route route;
        // A listener nobody serves would leave its clients waiting forever.
        if (!broken_ && Serving()) route.listener = folder_.Listen(std::to_string(routes_.size()), route.path);
        routes_.push_back(std::move(route));
        Wake();
        return static_cast<int>(routes_.size() - 1);
    }

    std::string Address(int route)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const Route& r = routes_[static_cast<size_t>(route)];
        if (r.listener >= 0 && !r.path.empty()) return PathAddress(r.path);
        // Without a relay, a place no socket can be refuses at once, and
        // still keeps the toolkit from launching a bus of its own.
        return "unix:path=/dev/null";
    }

    void Resolve(int route, const std::string& busAddress)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Route& r = routes_[static_cast<size_t>(route)];
        if (r.resolved) return;
        r.resolved = true;
        r.busAddress = busAddress;
        Wake();
    }

    void Reroute(int route, const std::string& busAddress)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        Route& r = routes_[static_cast<size_t>(route)];
        r.resolved = true;
        r.busAddress = busAddress;
        Wake();
    }

    void WatchLateCalls(int route, std::function<void(Late)> watch)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        routes_[static_cast<size_t>(route)].watch = std::move(watch);
    }

private:
    bool Serving()
    {
        if (thread_.joinable()) return true;
        if (wake_ < 0) return false;
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void Wake()
    {
        std::uint64_t one = 1;
        ssize_t written = ::write(wake_, &one, sizeof one);
        (void)written;
    }

    void Stop()
    {
        if (!thread_.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            Wake();
        }
        stopped_.notify_all();
        thread_.join();
    }

    void Run()
    {
        std::vector<pollfd> fds;
        // What each polled descriptor is: a route's listener (no link), or a
        // link's client or bus side. Links are only ever removed between
        // passes, so these stay valid through one.
        struct Slot {
            size_t route;
            Link* link;
            bool busSide;
        };
        std::vector<Slot> slots;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopping_) {
            Clock::time_point now = Clock::now();
            std::optional<Clock::time_point> next;
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            slots.assign(1, Slot{0, nullptr, false});
            for (size_t i = 0; i < routes_.size(); ++i) {
                Route& route = routes_[i];
                Settle(route, now);
                std::erase_if(route.links, [](const std::unique_ptr<Link>& link) { return link->done; });
                if (route.restUntil && *route.restUntil <= now) route.restUntil.reset();
                if (route.restUntil && (!next || *route.restUntil < *next)) next = route.restUntil;
                if (route.listener >= 0 && !route.restUntil) {
                    fds.push_back(pollfd{route.listener, POLLIN, 0});
                    slots.push_back(Slot{i, nullptr, false});
                }
                for (auto& link : route.links) {
                    // Written to only when a send would have blocked.
                    fds.push_back(pollfd{link->client, Events(link->toClient), 0});
                    slots.push_back(Slot{i, link.get(), false});
                    if (link->bus >= 0) {
                        fds.push_back(pollfd{link->bus, Events(link->toBus), 0});
                        slots.push_back(Slot{i, link.get(), true});
                    }
                    if (std::optional<Clock::time_point> due = link->conversation.Due();
                        due && (!next || *due < *next))
                        next = due;
                }
            }
            int timeout = -1;
            if (next) {
                auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
                timeout = static_cast<int>(left < 0 ? 0 : left);
            }
            lock.unlock();
            int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
            lock.lock();
            if (ready < 0 && errno != EINTR) {
                StopServing();
                // Parked until the relay goes, so that a thread of the relay
                // ends in one place only.
                stopped_.wait(lock, [this] { return stopping_; });
                return;
            }
            now = Clock::now();
            if (fds[0].revents != 0) {
                std::uint64_t count;
                ssize_t got = ::read(wake_, &count, sizeof count);
                (void)got;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (fds[i].revents == 0) continue;
                Link* link = slots[i].link;
                if (link == nullptr) Accept(routes_[slots[i].route], now);
                else if (!link->done && !Serve(routes_[slots[i].route], *link, slots[i].busSide, fds[i].revents, now))
                    link->done = true;
            }
        }
    }

    // The relay can no longer serve: every client learns it at once, and
    // later ones find nobody listening.
    void StopServing()
    {
        broken_ = true;
        for (Route& route : routes_) {
            route.links.clear();
            if (route.listener >= 0) ::close(route.listener);
            route.listener = -1;
        }
    }

    // A new link goes on to its route's bus; then each link's deadlines are
    // kept. Links are only taken on routes that know their bus.
    static void Settle(Route& route, Clock::time_point now)
    {
        for (auto& link : route.links) {
            if (link->done) continue;
            if (link->bus < 0) {
                // No bus, or one that stopped taking connections.
                link->bus = route.busAddress.empty() ? -1 : ConnectToBus(route.busAddress);
                if (link->bus < 0 || !Flush(link->bus, link->toBus)) {
                    link->done = true;
                    continue;
                }
            }
            // A connection still being made is cut; one that is made keeps
            // going, its late calls failed.
            std::optional<Clock::time_point> due = link->conversation.Due();
            if (!due || now < *due) continue;
            if (!link->conversation.Expire(now, link->toClient.bytes)) {
                link->done = true;
                continue;
            }
            route.TellLate(*link);
            if (!Flush(link->client, link->toClient)) link->done = true;
        }
    }

    // A descriptor kept for the moment none is left: a connection that
    // cannot be taken is then refused with it, rather than left waiting.
    static int OpenReserve() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

    void Accept(Route& route, Clock::time_point now)
    {
        for (int i = 0; i < kAcceptsPerPass; ++i) {
            int fd = ::accept4(route.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0 && (errno == EMFILE || errno == ENFILE) && reserve_ >= 0) {
                // No descriptor left: the client learns at once that the
                // bus cannot be had, instead of waiting for a handshake.
                ::close(reserve_);
                fd = ::accept4(route.listener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) ::close(fd);
                reserve_ = OpenReserve();
                if (fd >= 0) continue;
            }
            if (fd < 0) {
                if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED)
                    route.restUntil = now + kBusAnswerTime / 10;
                return;
            }
            // A route that leads nowhere, or nowhere known yet, closes what
            // comes: the client learns at once instead of waiting for it.
            if (!route.resolved || route.busAddress.empty() || !FromThisProcess(fd)) {
                ::close(fd);
                continue;
            }
            auto link = std::make_unique<Link>();
            link->client = fd;
            route.links.push_back(std::move(link));
        }
        // Whatever waits is taken on the next pass.
    }

    // Moves what is ready on one side of a link, and sends what was read on
    // to the other side at once; false when the link is done.
    static bool Serve(Route& route, Link& link, bool busSide, short events, Clock::time_point now)
    {
        int fd = busSide ? link.bus : link.client;
        if (fd < 0) return true;
        if ((events & POLLOUT) != 0 && !Flush(fd, busSide ? link.toBus : link.toClient)) return false;
        if ((events & (POLLIN | POLLHUP | POLLERR)) == 0) return true;
        char buffer[16384];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0) return false;
        if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        std::string_view bytes(buffer, static_cast<size_t>(got));
        bool ok = false;
        try {
            ok = busSide ? link.conversation.FromBus(bytes, now, link.toClient.bytes)
                         : link.conversation.FromClient(bytes, now, link.toBus.bytes, link.toClient.bytes);
        } catch (const std::bad_alloc&) {
            // No room for what the link carries: this link goes, not the
            // process.
            return false;
        }
        route.TellLate(link);
        if (!ok || !Flush(link.client, link.toClient) || !Flush(link.bus, link.toBus)) return false;
        return link.toBus.bytes.size() + link.conversation.HeldFromClient() <= kMaxHeld &&
               link.toClient.bytes.size() + link.conversation.HeldFromBus() <= kMaxHeld;
    }

    std::mutex mutex_;
    std::condition_variable stopped_;
    // Declared before the routes: their listeners close before their files go.
    ListenerFolder folder_;
    std::vector<Route> routes_;
    std::thread thread_;
    int wake_;
    int reserve_;
    bool stopping_ = false;
    bool broken_ = false;
};

BusRelay::BusRelay() : worker_(std::make_unique<Worker>()) {}
BusRelay::~BusRelay() = default;
int BusRelay::AddRoute() { return worker_->AddRoute(); }
std::string BusRelay::Address(int route) const { return worker_->Address(route); }
void BusRelay::Resolve(int route, const std::string& busAddress) { worker_->Resolve(route, busAddress); }
void BusRelay::Reroute(int route, const std::string& busAddress) { worker_->Reroute(route, busAddress); }
void BusRelay::WatchLateCalls(int route, std::function<void(Late)> watch)
{
    worker_->WatchLateCalls(route, std::move(watch));
}

}  // namespace desktop_bus
